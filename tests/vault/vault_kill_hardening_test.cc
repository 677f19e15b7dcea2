// A save killed at any moment leaves a vault that loads: every .qv file is
// one whole version of its shortcut, no shortcut is lost, and the leftovers
// of an interrupted write are never read as shortcuts.
//
// A forked child saves a 100-shortcut vault in a loop, each pass with a new
// generation (some passes also move shortcuts between folders); the parent
// kills it with SIGKILL at a random moment, checks the vault, and starts the
// next child on what the last one left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "vault/qv_file.h"
#include "vault/vault_files.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;

constexpr int kShortcuts = 100;
constexpr int kKills = 200;
// Generations of one child start at round * kRoundSpan, so a file's
// generation tells which child wrote it.
constexpr long kRoundSpan = 1'000'000;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quarvel-kill-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Shortcut `index` as generation `gen` writes it. Its sizes change with the
// generation, so a file cut short or mixed from two versions cannot pass as
// either one.
Shortcut version(int index, long gen) {
  Shortcut s;
  s.id = fmt::format("kill-{:03}", index);
  s.name = fmt::format("Shortcut {}", index);
  s.icon = "command";
  s.color = "blue";
  s.description = fmt::format("generation {}", gen);
  // Every seventh generation moves a tenth of the shortcuts to the other folder.
  const bool moved = (gen / 7) % 2 == 1 && index % 10 == 0;
  s.category = moved ? "Moved" : (index % 2 == 0 ? "Even" : "Odd");
  const int steps = 1 + static_cast<int>((gen + index) % 5);
  for (int i = 0; i < steps; ++i) {
    ShortcutStep step;
    step.id = fmt::format("step-{}", i + 1);
    step.type = "text";
    step.title = "Text";
    step.value = fmt::format("{} {}", gen, std::string(static_cast<std::size_t>((gen * 31 + i) % 200), 'x'));
    step.params = {{"gen", std::to_string(gen)}};
    s.steps.push_back(std::move(step));
  }
  s.actions_count = static_cast<std::uint32_t>(s.steps.size());
  return s;
}

std::vector<Shortcut> generation(long gen) {
  std::vector<Shortcut> list;
  for (int i = 0; i < kShortcuts; ++i) list.push_back(version(i, gen));
  return list;
}

[[noreturn]] void save_forever(const fs::path& vault, long first_gen, int ready_fd) {
  alarm(20);  // a child that is never killed still ends
  bool told = false;
  for (long gen = first_gen;; ++gen) {
    auto list = generation(gen);
    if (!told) {
      // Told once the list is built, so the kill lands inside the saving.
      (void)!::write(ready_fd, "r", 1);
      told = true;
    }
    if (!write_vault_shortcuts(vault, list)) _exit(3);
  }
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Checks one shortcut read from the vault: it must be exactly generation N of
// its index, N being what its description says and no later than `round`.
void expect_whole_version(const Shortcut& s, const std::string& where, long round) {
  ASSERT_TRUE(s.id.starts_with("kill-")) << where;
  const int index = std::stoi(s.id.substr(5));
  ASSERT_TRUE(s.description && s.description->starts_with("generation ")) << where;
  const long gen = std::stol(s.description->substr(11));
  EXPECT_LE(gen / kRoundSpan, round) << where;
  EXPECT_EQ(s, version(index, gen)) << where << " is not a whole version";
}

// Every .qv file in the root and the folders, each parsed on its own.
std::map<std::string, int> check_every_file(const fs::path& vault, long round) {
  std::map<std::string, int> copies;
  for (const auto& entry : fs::recursive_directory_iterator(vault)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".qv") continue;
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".")) continue;  // hidden: never listed by the loader
    const std::string category = entry.path().parent_path().filename().string();
    auto shortcut = parse_shortcut_text(read_bytes(entry.path()), category);
    EXPECT_TRUE(shortcut.has_value()) << entry.path() << " does not load (truncated?)";
    if (!shortcut) continue;
    expect_whole_version(*shortcut, entry.path().string(), round);
    ++copies[shortcut->id];
  }
  return copies;
}

TEST(VaultKillHardening, EverySaveKilledMidwayLeavesWholeFiles) {
  TempDir dir;
  const fs::path vault = dir.path() / "vault";
  ASSERT_TRUE(write_vault_shortcuts(vault, generation(0)).has_value());

  // How long one pass takes here decides the window the kills spread over.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(write_vault_shortcuts(vault, generation(1)).has_value());
  const auto pass = std::chrono::steady_clock::now() - start;
  const auto window_us = std::max<long>(
      200, std::chrono::duration_cast<std::chrono::microseconds>(pass).count() * 3);

  std::mt19937_64 rng(20261215);
  std::uniform_int_distribution<long> delay(0, window_us);
  int leftovers_seen = 0;
  for (int round = 1; round <= kKills; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      save_forever(vault, round * kRoundSpan, ready[1]);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the saving child died before it started";
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the saving child ended by itself with status " << status;

    const std::map<std::string, int> copies = check_every_file(vault, round);
    ASSERT_FALSE(::testing::Test::HasFailure()) << "after kill " << round;
    ASSERT_EQ(copies.size(), static_cast<std::size_t>(kShortcuts)) << "a shortcut was lost at kill " << round;

    // What the program itself loads: every id, each copy whole, and a
    // second copy only for the one shortcut that was moving.
    const std::vector<Shortcut> loaded = load_vault_shortcuts_at(vault);
    std::map<std::string, int> loaded_copies;
    for (const Shortcut& s : loaded) {
      expect_whole_version(s, "loaded " + s.id, round);
      ++loaded_copies[s.id];
    }
    EXPECT_EQ(loaded_copies, copies) << "the loader read something that is not a .qv file, at kill " << round;
    EXPECT_LE(loaded.size(), static_cast<std::size_t>(kShortcuts + 1)) << "at kill " << round;
    ASSERT_FALSE(::testing::Test::HasFailure()) << "after kill " << round;
  }

  // A whole save after all that gives exactly the list again.
  ASSERT_TRUE(write_vault_shortcuts(vault, generation(kRoundSpan * (kKills + 1))).has_value());
  const std::vector<Shortcut> final_load = load_vault_shortcuts_at(vault);
  EXPECT_EQ(final_load.size(), static_cast<std::size_t>(kShortcuts));
  for (const auto& entry : fs::recursive_directory_iterator(vault)) {
    if (entry.path().filename().string().ends_with(kTempSuffix)) ++leftovers_seen;
  }
  RecordProperty("temp_files_left_by_kills", leftovers_seen);
  std::printf("temporary files left behind by %d kills: %d\n", kKills, leftovers_seen);
}

}  // namespace
}  // namespace quarvel
