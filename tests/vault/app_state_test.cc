/*
 * Tests Guarded and the AppState vault operations that read the current vault folder through it.
 * Guarded poisons itself when a failure escapes while it is held, and a later lock ends the
 * process with a message naming the lock. The death tests check that, while the other Guarded
 * tests check that handled failures leave it usable and that it excludes threads. The vault tests
 * check that load and save follow vault_dir when it is reassigned, and that destroying an AppState
 * joins the watcher threads it started.
 */
#include "vault/app_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "vault/app_state_test_support.h"
#include "vault/console_log_recorder.h"
#include "vault/settings.h"
#include "vault/vault_files.h"

namespace quarvel {
namespace {

using testing::TempDir;

// The lock is still alive when the exception is thrown, so its destructor runs during unwinding.
// That is the case that poisons, and the catch lies outside the lock's scope.
void fail_while_holding(const Guarded<int>& guarded) {
  try {
    auto lock = guarded.lock();
    *lock = 2;
    throw std::runtime_error("failure half-way");
  } catch (const std::runtime_error&) {
  }
}

TEST(GuardedDeathTest, LockTakenAfterAFailureEscapedEndsTheProcess) {
  // The threadsafe style re-runs the test binary for the death statement instead of forking a
  // process that may already hold threads. PoisonedByAnotherThread needs this because it starts
  // one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Guarded<int> guarded("shortcut cache", 1);
  fail_while_holding(guarded);
  EXPECT_DEATH((void)guarded.lock(), "the shortcut cache lock is poisoned");
}

TEST(GuardedDeathTest, PoisonedByAnotherThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Guarded<int> guarded("vault folder", 1);
  // The poison set on the other thread's unwinding is seen by a lock taken on this thread after
  // the join.
  std::thread([&] { fail_while_holding(guarded); }).join();
  EXPECT_DEATH((void)guarded.lock(), "the vault folder lock is poisoned");
}

TEST(Guarded, FailureHandledInsideTheLockDoesNotPoison) {
  Guarded<int> guarded("vault folder", 1);
  {
    auto lock = guarded.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
      *lock = 3;
    }
  }
  // A lock taken while some other failure is already unwinding is no
  // failure of its own.
  try {
    struct TakesLockWhileUnwinding {
      const Guarded<int>& guarded;
      // This destructor takes the lock while "outer" is already unwinding but releases it
      // normally. The value goes from 3 to 4 without poisoning, which the final check proves.
      ~TakesLockWhileUnwinding() { *guarded.lock() += 1; }
    } taker{guarded};
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(*guarded.lock(), 4);
}

TEST(Guarded, ExcludesOtherThreads) {
  Guarded<int> guarded("shortcut cache", 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        // The read and the write are separate steps, so only the lock's exclusion makes the total
        // exactly 4 threads × 10000 = 40000.
        auto lock = guarded.lock();
        int seen = *lock;
        *lock = seen + 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(*guarded.lock(), 40000);
}

Shortcut sample(std::string id, std::string category) {
  Shortcut s;
  s.id = id;
  s.name = "Name " + id;
  s.icon = "command";
  s.color = "blue";
  s.category = std::move(category);
  s.actions_count = 1;
  s.steps.push_back({"step-1", "text", "Text", "hello", std::nullopt, {}});
  return s;
}

TEST(AppStateVault, LoadAndSaveFollowTheCurrentVault) {
  TempDir dir;
  auto data = dir.path() / "quarvel";
  ASSERT_TRUE(write_vault_settings(data, dir.path() / "first").has_value());
  AppState state = create_app_state(data);
  EXPECT_EQ(current_vault_dir(state), dir.path() / "first");

  // A command holds the cache for its whole run; the vault operations take
  // only the vault-folder lock, briefly.
  {
    auto cache = state.shortcut_cache.lock();
    ASSERT_TRUE(save_vault_shortcuts(state, {sample("a", "Work")}).has_value());
    *cache = load_vault_shortcuts(state);
    ASSERT_EQ(cache->size(), 1u);
    EXPECT_EQ((*cache)[0].id, "a");
    EXPECT_EQ((*cache)[0].category, "Work");
  }
  // Saving a shortcut in category Work created a Work subfolder in the vault.
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "first" / "Work"));

  *state.vault_dir.lock() = dir.path() / "second";
  // Reassigning vault_dir redirects later loads and saves to the new folder, which starts empty.
  // The shortcut saved earlier stays in the first folder, as the last check shows.
  EXPECT_TRUE(load_vault_shortcuts(state).empty());
  ASSERT_TRUE(save_vault_shortcuts(state, {sample("b", "")}).has_value());
  auto loaded = load_vault_shortcuts(state);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].id, "b");
  EXPECT_EQ(load_vault_shortcuts_at(dir.path() / "first").size(), 1u);
}

std::size_t thread_count() {
  std::size_t n = 0;
  // Each entry of /proc/self/task is one thread of this process, so this counts live threads on
  // Linux.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(AppStateVault, DroppingTheStateStopsItsWatcher) {
  TempDir dir;
  auto sink = std::make_shared<testing::RecordingSink>();
  std::size_t before = thread_count();
  {
    AppState state = create_app_state(dir.path() / "quarvel");
    {
      auto slot = state.vault_watcher.lock();
      start_vault_watcher(*slot, sink, current_vault_dir(state));
      EXPECT_NE(*slot, nullptr);
    }
    // Starting the watcher adds exactly two threads.
    EXPECT_EQ(thread_count(), before + 2);
    // The data folder is the vault: its settings file is not a shortcut.
    ASSERT_TRUE(write_vault_settings(state.data_dir, state.data_dir).has_value());
    // The pause gives the watcher time to react to the settings write. Any event it emitted is
    // reported below as a failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  // Back to the starting count means dropping the state joined both watcher threads rather than
  // leaving them running.
  EXPECT_EQ(thread_count(), before);
  for (const auto& e : sink->events()) ADD_FAILURE() << e.name << " " << e.payload;
}

}  // namespace
}  // namespace quarvel
