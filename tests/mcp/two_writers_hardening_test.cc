// Two processes writing one vault at once: a read-write MCP server creating
// shortcuts, and another process that loads, edits and saves through the
// vault functions under the vault lock, as the desktop does. Neither side
// may lose what the other wrote.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "hardening_support.h"
#include "vault/vault_files.h"
#include "vault/vault_lock.h"

namespace quarvel {
namespace {

using hardening::TempRoot;

// The final check expects 20 + 100 + 100 = 220 distinct names. The last-edit formula needs kEdits
// ≥ kSeeds, so every seed gets edited.
constexpr int kCreates = 100;  // by the server
constexpr int kEdits = 100;    // by the other process
constexpr int kSeeds = 20;

// Even indices go to Work and odd ones to Starter Shortcuts, so the seeds span two categories. The
// single text step gives a value that the editor overwrites.
Shortcut seed(int index) {
  Shortcut s;
  s.id = fmt::format("seed-{}", index);
  s.name = fmt::format("Seed {}", index);
  s.icon = "command";
  s.color = "blue";
  s.description = "untouched";
  s.category = index % 2 == 0 ? "Work" : "Starter Shortcuts";
  ShortcutStep step;
  step.id = "step-1";
  step.type = "text";
  step.title = "Text";
  step.value = "seed";
  s.steps.push_back(step);
  s.actions_count = 1;
  return s;
}

// Each pass edits one seed and adds a shortcut of its own, under the lock,
// with the vault re-read first.
[[noreturn]] void edit_in_loop(const std::filesystem::path& vault) {
  // SIGALRM's default action kills the child after 120 seconds, for example if it waits on the
  // lock forever. The parent's WIFEXITED check then reports it as killed instead of the test
  // hanging.
  alarm(120);
  // The fixed seed repeats the same pause pattern of 0 to 2999 microseconds on every run.
  std::mt19937 rng(7);
  for (int i = 0; i < kEdits; ++i) {
    // Exit codes 2, 3 and 4 each name the step that failed, and the parent prints that code.
    auto lock = VaultLock::acquire(vault);
    if (!lock) _exit(2);
    // Re-reading under the lock picks up whatever the server created since the last pass. Writing
    // an older list would drop those shortcuts.
    std::vector<Shortcut> shortcuts = load_vault_shortcuts_at(vault);
    bool found = false;
    for (Shortcut& s : shortcuts) {
      // Pass i edits seed i % 20, so pass 47 edits seed-7.
      if (s.id == fmt::format("seed-{}", i % kSeeds)) {
        s.description = fmt::format("edit {}", i);
        s.steps[0].value = fmt::format("edited by pass {}", i);
        found = true;
      }
    }
    // Exit 3 means a seed vanished, so some earlier write lost it.
    if (!found) _exit(3);
    // The category follows 1000 + i: Work for even i and Starter Shortcuts for odd i. The id and
    // name are replaced so they can't clash with any seed.
    Shortcut mine = seed(1000 + i);
    mine.id = fmt::format("writer-{}", i);
    mine.name = fmt::format("Writer {}", i);
    shortcuts.push_back(mine);
    if (!write_vault_shortcuts(vault, shortcuts)) _exit(4);
    // The server can take the lock only during the pause that follows.
    lock = std::unexpected(std::string());  // releases the lock before the pause
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
  }
  // _exit skips atexit handlers and destructors. The forked child therefore never runs the test's
  // destructors or reports, such as removing the TempRoot folder the parent still uses.
  _exit(0);
}

TEST(TwoWritersHardening, ServerCreatesAndDesktopEditsBothSurvive) {
  TempRoot root;
  // The data folder itself serves as the vault.
  const std::filesystem::path vault = root.data_dir();
  std::vector<Shortcut> seeds;
  for (int i = 0; i < kSeeds; ++i) seeds.push_back(seed(i));
  // The seeds are written before the fork, so both processes start from the same 20 shortcuts.
  ASSERT_TRUE(write_vault_shortcuts(vault, seeds).has_value());

  // All 101 request lines, initialize plus calls with ids 1 to 100, are fed to the server at once.
  std::string input = hardening::initialize_line();
  for (int i = 0; i < kCreates; ++i) {
    input += hardening::tool_call_line(
        i + 1, "create_shortcut",
        {{"name", fmt::format("mcp-{}", i)},
         {"category", i % 3 == 0 ? "Work" : "Assistant"},
         {"steps", json::Value::array({{{"type", "text"}, {"value", fmt::format("made by call {}", i)}}})}});
  }

  // Forking before the server starts lets the edits interleave with its creates.
  const pid_t editor = ::fork();
  ASSERT_GE(editor, 0);
  if (editor == 0) edit_in_loop(vault);

  // Runs the server to completion while the child keeps editing.
  const hardening::Run run = hardening::run_quarvel(root, {"mcp", "--read-write"}, input);
  int status = 0;
  ASSERT_EQ(::waitpid(editor, &status, 0), editor);
  ASSERT_TRUE(WIFEXITED(status)) << "the editing process was killed";
  // Any nonzero code is the step number from edit_in_loop.
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the editing process failed at its step " << WEXITSTATUS(status);
  ASSERT_EQ(run.status, 0) << run.err;

  const std::vector<json::Value> replies = hardening::reply_lines(run.out);
  // One reply for initialize plus one per call gives 101 lines.
  ASSERT_EQ(replies.size(), static_cast<std::size_t>(kCreates + 1)) << run.out;
  // Reply i answers call id i, which created mcp-(i-1). For example, replies[1] must mention
  // mcp-0.
  for (int i = 1; i <= kCreates; ++i) {
    EXPECT_TRUE(hardening::tool_text(replies[i]).starts_with(fmt::format("Successfully created shortcut 'mcp-{}'", i - 1)))
        << replies[i].dump();
  }

  // Grouping by name works without knowing the ids the server assigned. A name seen twice is a
  // duplicate, and a name missing means it was lost.
  std::map<std::string, std::vector<Shortcut>> by_name;
  for (Shortcut& s : load_vault_shortcuts_at(vault)) by_name[s.name].push_back(std::move(s));
  EXPECT_EQ(by_name.size(), static_cast<std::size_t>(kSeeds + kCreates + kEdits));
  for (int i = 0; i < kCreates; ++i) {
    // operator[] inserts an empty vector for a missing name, so a lost shortcut fails the size
    // check here rather than crashing.
    const auto& found = by_name[fmt::format("mcp-{}", i)];
    ASSERT_EQ(found.size(), 1u) << "mcp-" << i;
    EXPECT_EQ(found[0].category, i % 3 == 0 ? "Work" : "Assistant");
    ASSERT_EQ(found[0].steps.size(), 1u);
    EXPECT_EQ(found[0].steps[0].value, fmt::format("made by call {}", i));
  }
  for (int i = 0; i < kEdits; ++i) {
    EXPECT_EQ(by_name[fmt::format("Writer {}", i)].size(), 1u) << "writer-" << i;
  }
  for (int j = 0; j < kSeeds; ++j) {
    const auto& found = by_name[fmt::format("Seed {}", j)];
    ASSERT_EQ(found.size(), 1u) << "seed-" << j;
    // For seed j, the last pass i < 100 with i % 20 == j is 80 + j. Seed 3, for example, was last
    // edited by pass 83.
    const int last = kEdits - kSeeds + j;  // the last pass that edited seed j
    EXPECT_EQ(found[0].description, fmt::format("edit {}", last)) << "seed-" << j;
    EXPECT_EQ(found[0].steps[0].value, fmt::format("edited by pass {}", last));
  }
}

}  // namespace
}  // namespace quarvel
