/*
 * These tests cover write_vault_shortcuts, which saves a list of Shortcut values as .qv files in
 * per-category folders and removes files whose shortcuts left the list. They also check how that
 * interacts with load_vault_shortcuts_at. Each fixture test pairs a TempVault with a RecordingFs,
 * so it can check both the final tree and the order of writes and removals. Helpers build one-step
 * shortcuts and their serialized text to seed vaults directly. The last two tests use the real
 * file system and check that a replaced file is swapped whole and leaves no temporary file that
 * loads.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "vault/qv_file.h"
#include "vault/vault_files.h"
#include "vault_test_support.h"

namespace quarvel {
namespace {

using testing::RecordingFs;
using testing::TempVault;

// Builds a shortcut with a single text step; tests vary only the id, name, category and step
// value, and the value changes the serialized bytes.
Shortcut make(const std::string& id, const std::string& name, const std::string& category,
              const std::string& value = "v") {
  Shortcut s;
  s.id = id;
  s.name = name;
  s.icon = "command";
  s.color = "blue";
  s.category = category;
  ShortcutStep step;
  step.id = "step-1";
  step.type = "text";
  step.title = "Text";
  step.value = value;
  s.steps.push_back(step);
  s.actions_count = 1;
  return s;
}

// Gives the .qv text the serializer produces, so seeded files look exactly like saved ones.
std::string qv_text(const Shortcut& s) {
  return *write_qv_shortcut(s);
}

// RecordingFs stores absolute paths; this turns them into vault-relative ones for comparison.
std::vector<std::string> relative(const TempVault& v, const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(std::filesystem::relative(p, v.path()).string());
  return out;
}

class VaultWrite : public ::testing::Test {
 protected:
  TempVault v;
  RecordingFs fs;

  void save_ok(const std::vector<Shortcut>& list) {
    auto result = write_vault_shortcuts(v.path(), list, fs);
    ASSERT_TRUE(result.has_value()) << result.error();
  }
  std::vector<Shortcut> load() { return load_vault_shortcuts_at(v.path()); }
};

TEST_F(VaultWrite, EmptyListRemovesLoadableFilesOnly) {
  v.write("root.qv", qv_text(make("r", "R", "")));
  v.write("Work/a.qv", qv_text(make("a", "A", "Work")));
  v.write("Work/broken.qv", "name: [\n");
  v.write("Work/notes.txt", "keep");
  v.write("Work/Sub/deep.qv", qv_text(make("d", "D", "Work")));
  v.write(".hidden/h.qv", qv_text(make("h", "H", "x")));
  v.write("shortcuts.json", "[]");
  save_ok({});
  EXPECT_EQ(v.files(),
            (std::vector<std::string>{".hidden/h.qv", "Work/Sub/deep.qv", "Work/broken.qv",
                                      "Work/notes.txt", "shortcuts.json"}));
  EXPECT_TRUE(fs.writes.empty());
  // An emptied folder is not deleted.
  EXPECT_TRUE(std::filesystem::is_directory(v.at("Work")));
}

// A root-level file holding only a name is placed in the default folder "Starter Shortcuts".
// "Daily Report" becomes daily-report.qv, and the derived id becomes
// qv-starter-shortcuts-daily-report.
TEST_F(VaultWrite, RootFileMovesIntoTheDefaultFolder) {
  v.write("old-name.qv", "name: Daily Report\n");
  auto list = load();
  ASSERT_EQ(list.size(), 1u);
  save_ok(list);
  EXPECT_EQ(v.files(), (std::vector<std::string>{"Starter Shortcuts/daily-report.qv"}));
  // The new file is in place before the old one goes.
  EXPECT_EQ(fs.events,
            (std::vector<std::string>{"write " + v.at("Starter Shortcuts/daily-report.qv").string(),
                                      "remove " + v.at("old-name.qv").string()}));
  auto again = load();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].id, "qv-starter-shortcuts-daily-report");
  EXPECT_EQ(again[0].category, "Starter Shortcuts");
}

// Renaming keeps the existing file name, so first.qv stays although its name is now "Renamed". A
// category change moves the file, and "  Home " is trimmed to Home.
TEST_F(VaultWrite, RenameKeepsItsFileAndMoveRemovesTheOld) {
  save_ok({make("a", "First", "Work"), make("b", "Second", "Work")});
  EXPECT_EQ(v.files(), (std::vector<std::string>{"Work/first.qv", "Work/second.qv"}));

  auto list = load();
  list[0].name = "Renamed";
  list[1].category = "  Home ";
  // Clearing events isolates the second save's calls from the first.
  fs.events.clear();
  save_ok(list);
  EXPECT_EQ(v.files(), (std::vector<std::string>{"Home/second.qv", "Work/first.qv"}));
  // first.qv is rewritten because its name changed. The moved shortcut's new file is written
  // before its old one is removed.
  EXPECT_EQ(fs.events, (std::vector<std::string>{"write " + v.at("Work/first.qv").string(),
                                                 "write " + v.at("Home/second.qv").string(),
                                                 "remove " + v.at("Work/second.qv").string()}));
  auto again = load();
  ASSERT_EQ(again.size(), 2u);
  // Loading returns Home before Work, so the moved shortcut comes first here.
  EXPECT_EQ(again[0].name, "Second");
  EXPECT_EQ(again[0].category, "Home");
  EXPECT_EQ(again[1].name, "Renamed");
  // The emptied-out folder stays.
  save_ok({});
  EXPECT_TRUE(std::filesystem::is_directory(v.at("Home")));
}

// When a name's file is held by anything other than this shortcut's own file, the next free suffix
// is used. That includes another shortcut's file, an unloadable file, a directory and a symlink.
// Here "Other" with id z gets other-2.qv, and the two "Same" entries get same.qv and same-2.qv.
// "日本" and the empty name both fall back to shortcut.qv and then shortcut-2.qv. The blank and
// empty categories land in Starter Shortcuts.
TEST_F(VaultWrite, NamesAndOccupiedCandidates) {
  v.write("Work/other.qv", qv_text(make("other", "Other", "Work")));
  v.write("Work/broken.qv", "broken: [\n");
  std::filesystem::create_directories(v.at("Work/folder.qv"));
  std::filesystem::create_symlink(v.outside() / "escape.qv", v.at("Work/link.qv"));
  save_ok({make("other", "Other", "Work"), make("x", "Same", "Work"), make("y", "Same", "Work"),
           make("z", "Other", "Work"), make("b", "Broken", "Work"), make("f", "Folder", "Work"),
           make("l", "Link", "Work"), make("e", "日本", "Work"), make("e2", "", "Work"),
           make("blank", "B", " \t"), make("empty", "E", "")});
  EXPECT_EQ(v.files(), (std::vector<std::string>{
                           "Starter Shortcuts/b.qv", "Starter Shortcuts/e.qv", "Work/broken-2.qv",
                           "Work/broken.qv", "Work/folder-2.qv", "Work/link-2.qv", "Work/link.qv",
                           "Work/other-2.qv", "Work/other.qv", "Work/same-2.qv", "Work/same.qv",
                           "Work/shortcut-2.qv", "Work/shortcut.qv"}));
  // The unloadable file that blocked the name keeps its bytes.
  EXPECT_EQ(v.read("Work/broken.qv"), "broken: [\n");
  // Nothing was written through the dangling link.
  EXPECT_FALSE(std::filesystem::exists(v.outside() / "escape.qv"));
  EXPECT_TRUE(std::filesystem::is_symlink(v.at("Work/link.qv")));
}

// Saving content identical to the files issues no write. After one step value changes, only that
// shortcut's file is rewritten and nothing is removed.
TEST_F(VaultWrite, UnchangedFilesAreNotRewritten) {
  save_ok({make("a", "A", "Work"), make("b", "B", "Work")});
  auto list = load();
  fs.writes.clear();
  save_ok(list);
  EXPECT_TRUE(fs.writes.empty());
  list[1].steps[0].value = "changed";
  save_ok(list);
  EXPECT_EQ(relative(v, fs.writes), (std::vector<std::string>{"Work/b.qv"}));
  EXPECT_TRUE(fs.removes.empty());
}

// The pass stops at the first refused category, so entries before it are saved and later ones are
// not. " .git" is trimmed and refused, and c is never written. The moved shortcut's old
// Work/moving.qv is already gone, because a move removes its old file right after writing the new
// one. Work/stale.qv survives because the final sweep never runs.
TEST_F(VaultWrite, RefusedCategoryStopsThePassWithoutSweep) {
  v.write("Work/stale.qv", qv_text(make("stale", "Stale", "Work")));
  v.write("Work/moving.qv", qv_text(make("m", "Moving", "Work")));
  auto result = write_vault_shortcuts(v.path(),
                                      {make("a", "A", "Work"), make("m", "Moving", "Home"),
                                       make("bad", "Bad", " .git"), make("c", "C", "Work")},
                                      fs);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "invalid folder name '.git'");
  EXPECT_EQ(v.files(), (std::vector<std::string>{"Home/moving.qv", "Work/a.qv", "Work/stale.qv"}));
  EXPECT_FALSE(v.exists(".git"));

  for (const std::string& category :
       {std::string("a/b"), std::string("x\0y", 3), std::string("C:z")}) {
    auto refused = write_vault_shortcuts(v.path(), {make("n", "N", category)}, fs);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "invalid folder name '" + category + "'");
  }
  EXPECT_FALSE(v.exists("x"));
}

// Error texts take the form of a context, the quoted path where there is one, and then the system
// message with its error number. A file named Work blocks the category folder. A vault path under
// that file fails at creating the vault dir. An injected ENOSPC fails the first write.
TEST_F(VaultWrite, ErrorTexts) {
  v.write("Work", "a file where the folder should be");
  auto folder = write_vault_shortcuts(v.path(), {make("a", "A", "Work")}, fs);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "failed to create folder 'Work': Not a directory (os error 20)");

  auto vault = write_vault_shortcuts(v.at("Work") / "inner", {}, fs);
  ASSERT_FALSE(vault.has_value());
  EXPECT_EQ(vault.error(), "failed to create vault dir: Not a directory (os error 20)");

  v.write("Home/keep.qv", qv_text(make("k", "Keep", "Home")));
  v.write("Home/gone.qv", qv_text(make("g", "Gone", "Home")));
  fs.fail_write = [](const std::filesystem::path&) {
    return std::error_code(ENOSPC, std::system_category());
  };
  auto write = write_vault_shortcuts(v.path(), {make("n", "New", "Home")}, fs);
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error(), "failed to write " + v.at("Home/new.qv").string() +
                               ": No space left on device (os error 28)");
  // Home/gone.qv is not in the list but stays, because a failed pass never sweeps.
  EXPECT_TRUE(v.exists("Home/gone.qv"));  // no sweep after a failure
}

// A shortcut whose file the loader would refuse is refused when saved, so
// that a save never reports success for a shortcut the next load drops.
TEST_F(VaultWrite, FileBeyondTheLoadLimitStopsThePass) {
  v.write("Work/stale.qv", qv_text(make("stale", "Stale", "Work")));
  // A step value of exactly kMaxShortcutFileSize bytes pushes the serialized file past the limit,
  // since the other fields add bytes. a is written first, and c is never reached.
  auto result = write_vault_shortcuts(
      v.path(),
      {make("a", "A", "Work"), make("big", "Big", "Home", std::string(kMaxShortcutFileSize, 'x')),
       make("c", "C", "Work")},
      fs);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "failed to serialize shortcut: a shortcut file holds at most 8388608 bytes");
  EXPECT_EQ(v.files(), (std::vector<std::string>{"Work/a.qv", "Work/stale.qv"}));
  // The Home folder exists, so a category's folder is created before its shortcut is serialized.
  EXPECT_TRUE(std::filesystem::is_directory(v.at("Home")));
}

TEST_F(VaultWrite, OverlongNamesFailInsteadOfSearchingForever) {
  // The write error for the 300-character file name is returned at once, with no search through
  // suffixed names.
  auto result = write_vault_shortcuts(v.path(), {make("long", std::string(300, 'x'), "Work")}, fs);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "failed to write " +
                                v.at("Work/" + std::string(300, 'x') + ".qv").string() +
                                ": File name too long (os error 36)");
  // A name just within the limit still gets its file.
  save_ok({make("long", std::string(252, 'y'), "Work")});
  EXPECT_EQ(v.files(), (std::vector<std::string>{"Work/" + std::string(252, 'y') + ".qv"}));
}

// A failed removal does not fail the save. The old copy stays until a later save removes it.
TEST_F(VaultWrite, FailedRemovalIsIgnoredAndHealsLater) {
  v.write("Work/a.qv", qv_text(make("a", "A", "Work")));
  fs.fail_remove = [](const std::filesystem::path&) {
    return std::error_code(EACCES, std::system_category());
  };
  save_ok({make("a", "A", "Home")});
  EXPECT_EQ(v.files(), (std::vector<std::string>{"Home/a.qv", "Work/a.qv"}));
  fs.fail_remove = nullptr;
  // The next load sees the id twice; saving both copies keeps both, saving
  // one removes the copy nobody keeps.
  EXPECT_EQ(load().size(), 2u);
  save_ok({make("a", "A", "Home")});
  EXPECT_EQ(v.files(), (std::vector<std::string>{"Home/a.qv"}));
}

// Two id-less files whose derived ids coincide: an edit of either must land
// in its own file and no file may be lost.
TEST_F(VaultWrite, CollidingDerivedIdsLoseNothing) {
  // Both files have only a name, and these two names derive the same id, as the assertion below
  // checks. The edit must still reach b.qv and not overwrite a.qv.
  v.write("Work/a.qv", "name: 日本\nsteps:\n- type: text\n  value: one\n");
  v.write("Work/b.qv", "name: 中文\nsteps:\n- type: text\n  value: two\n");
  auto list = load();
  ASSERT_EQ(list.size(), 2u);
  ASSERT_EQ(list[0].id, list[1].id);
  list[1].steps[0].value = "two edited";
  save_ok(list);
  EXPECT_EQ(v.files(), (std::vector<std::string>{"Work/a.qv", "Work/b.qv"}));
  auto again = load();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].steps[0].value, "one");
  EXPECT_EQ(again[1].steps[0].value, "two edited");
  EXPECT_TRUE(fs.removes.empty());

  // One of them moves: the other stays, the mover's old file goes.
  again[0].category = "Home";
  // The moved shortcut's name "日本" yields the fallback file name shortcut.qv in Home, and
  // Work/a.qv is removed while Work/b.qv stays.
  save_ok(again);
  EXPECT_EQ(v.files(), (std::vector<std::string>{"Home/shortcut.qv", "Work/b.qv"}));
  auto moved = load();
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0].steps[0].value, "one");
  EXPECT_EQ(moved[1].steps[0].value, "two edited");
}

// Three files share the id "same". Each loaded copy saves back to its own file, so none overwrites
// another.
TEST_F(VaultWrite, CopiedFileKeepsBothCopies) {
  v.write("Work/a.qv", qv_text(make("same", "A", "Work", "first")));
  v.write("Home/copy.qv", qv_text(make("same", "A", "Home", "second")));
  v.write("Work/z-copy.qv", qv_text(make("same", "A", "Work", "third")));
  auto list = load();
  ASSERT_EQ(list.size(), 3u);
  for (auto& s : list) s.steps[0].value += "!";
  save_ok(list);
  EXPECT_EQ(v.files(), (std::vector<std::string>{"Home/copy.qv", "Work/a.qv", "Work/z-copy.qv"}));
  std::vector<std::string> values;
  for (const auto& s : load()) values.push_back(s.steps[0].value);
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<std::string>{"first!", "second!", "third!"}));

  // The id leaves the list: every copy goes.
  save_ok({});
  EXPECT_TRUE(v.files().empty());
}

TEST_F(VaultWrite, RepeatedIdInTheListGetsFilesOfItsOwn) {
  // Two list entries with one id get separate files, dup.qv and then dup-2.qv.
  save_ok({make("dup", "Dup", "Work", "1"), make("dup", "Dup", "Work", "2")});
  EXPECT_EQ(v.files(), (std::vector<std::string>{"Work/dup-2.qv", "Work/dup.qv"}));
  auto list = load();
  ASSERT_EQ(list.size(), 2u);
  // '-' sorts before '.', so Work/dup-2.qv loads before Work/dup.qv.
  ASSERT_EQ(list[0].steps[0].value, "2");  // dup-2.qv sorts first
  save_ok({list[0]});
  EXPECT_EQ(v.files(), (std::vector<std::string>{"Work/dup-2.qv"}));
  EXPECT_EQ(load()[0].steps[0].value, "2");
}

// Rewriting a file leaves only the file itself, with no temporary beside it.
TEST_F(VaultWrite, WritesLeaveNoTemporaryFiles) {
  save_ok({make("a", "A", "Work")});
  auto list = load();
  list[0].steps[0].value = "again";
  save_ok(list);
  EXPECT_EQ(v.files(), (std::vector<std::string>{"Work/a.qv"}));
}

// A writer killed at any moment leaves the old or the new file, never a
// part of one, and nothing else that loads.
TEST(VaultFsWrite, KilledWriterLeavesAWholeFile) {
  TempVault v;
  Shortcut big = make("big", "Big", "Work", std::string(200000, 'a'));
  // This overload takes no VaultFs and writes through the real file system.
  ASSERT_TRUE(write_vault_shortcuts(v.path(), {big}).has_value());
  for (int round = 0; round < 5; ++round) {
    // The child rewrites forever, alternating 200000 'a' and 'b' bytes. The parent kills it after
    // 20, 35, 50, 65 and 80 ms across the rounds, so the kill lands at different points of a
    // write.
    pid_t child = ::fork();
    if (child == 0) {
      for (int n = 0;; ++n) {
        Shortcut next = big;
        next.steps[0].value.assign(200000, static_cast<char>('a' + n % 2));
        (void)write_vault_shortcuts(v.path(), {next});
      }
    }
    ::usleep(20000 + round * 15000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    auto loaded = load_vault_shortcuts_at(v.path());
    ASSERT_EQ(loaded.size(), 1u);
    const std::string& value = loaded[0].steps[0].value;
    ASSERT_EQ(value.size(), 200000u);
    EXPECT_TRUE(value == std::string(200000, 'a') || value == std::string(200000, 'b'));
    // Exactly one .qv file remains in Work, so no half-written leftover counts as a shortcut.
    EXPECT_EQ(list_qv_files(v.at("Work")).size(), 1u);
  }
}

TEST(VaultFsWrite, ReplacesAtomicallyAndCleansUpOnFailure) {
  TempVault v;
  v.write("Work/a.qv", "old");
  // After the replace, the file keeps the 0600 mode it had before.
  std::filesystem::permissions(v.at("Work/a.qv"), std::filesystem::perms(0600));
  // write_file returns an empty error_code on success, hence ASSERT_FALSE.
  ASSERT_FALSE(real_vault_fs().write_file(v.at("Work/a.qv"), "new"));
  EXPECT_EQ(v.read("Work/a.qv"), "new");
  EXPECT_EQ(std::filesystem::status(v.at("Work/a.qv")).permissions(), std::filesystem::perms(0600));

  // A folder in the way: the rename fails, the folder stays, no temporary
  // file is left behind.
  std::filesystem::create_directories(v.at("Work/dir.qv/inside"));
  // A directory at the target makes the rename fail. The error comes back, the directory stays,
  // and the temporary file is removed.
  EXPECT_TRUE(real_vault_fs().write_file(v.at("Work/dir.qv"), "x"));
  EXPECT_EQ(v.files(), (std::vector<std::string>{"Work/a.qv"}));

  // What a crash between writing and renaming leaves does not load.
  v.write("Work/.a.qv.123-0.qv-tmp", "name: Stray\n");
  EXPECT_EQ(load_vault_shortcuts_at(v.path()).size(), 0u);
}

}  // namespace
}  // namespace quarvel
