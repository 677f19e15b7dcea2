/*
 * Checks how shortcuts are found and loaded from a vault folder. Folder listing keeps only direct,
 * visible subfolders, in byte order. File listing keeps only regular lower-case .qv files. Loading
 * reads root files first under the Starter Shortcuts category, then each folder's files under the
 * folder name, and skips anything that fails to load. Hostile entries such as FIFOs, oversized
 * files and links must neither block the load nor be changed by it. Folder names are validated
 * separately. The vault lock admits one holder at a time, waits when asked to, and leaves a lock
 * file the listings ignore.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "vault/qv_file.h"
#include "vault/vault_files.h"
#include "vault/vault_lock.h"
#include "vault_test_support.h"

namespace quarvel {
namespace {

using testing::TempVault;

// Minimal .qv text with only id and name lines; an empty id leaves the loader to derive one.
std::string qv(const std::string& id, const std::string& name) {
  return "id: " + id + "\nname: " + name + "\n";
}

// name@category strings make both the load order and the assigned folder visible in one
// comparison.
std::vector<std::string> names_of(const std::vector<Shortcut>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.name + "@" + s.category);
  return out;
}

// None of the three listing or loading calls creates the vault folder.
TEST(VaultLoad, MissingVaultGivesNothingAndCreatesNothing) {
  TempVault v;
  EXPECT_TRUE(list_vault_folders(v.path()).empty());
  EXPECT_TRUE(list_qv_files(v.path()).empty());
  EXPECT_TRUE(load_vault_shortcuts_at(v.path()).empty());
  EXPECT_FALSE(std::filesystem::exists(v.path()));
}

// Root files load before folders and get the Starter Shortcuts category, even though b.qv was
// written first.
TEST(VaultLoad, RootFilesComeFirstUnderTheDefaultFolder) {
  TempVault v;
  v.write("Starter Shortcuts/b.qv", qv("b", "B"));
  v.write("a.qv", qv("a", "A"));
  EXPECT_EQ(names_of(load_vault_shortcuts_at(v.path())),
            (std::vector<std::string>{"A@Starter Shortcuts", "B@Starter Shortcuts"}));
}

// Only direct subfolders are listed, sorted by byte value so capitals come first. The .git folder,
// the plain file, the non-UTF-8 name and the dangling link are dropped, while a link to a folder
// is kept. Nothing loads, because c.qv sits one level too deep and x.qv is under a hidden folder.
TEST(VaultLoad, FolderListingOrderAndFilters) {
  TempVault v;
  for (const char* dir : {"home", "Work", ".git", "Zeta", "alpha", "Work/Sub"}) {
    std::filesystem::create_directories(v.at(dir));
  }
  v.write(".git/x.qv", qv("g", "G"));
  v.write("Work/Sub/c.qv", qv("c", "C"));
  v.write("plain-file", "x");
  std::filesystem::create_directory_symlink(v.at("home"), v.at("linked"));
  std::filesystem::create_directories(v.at(std::string("bad\xff")));
  std::filesystem::create_directory_symlink(v.outside() / "nowhere", v.at("dangling"));
  EXPECT_EQ(list_vault_folders(v.path()),
            (std::vector<std::string>{"Work", "Zeta", "alpha", "home", "linked"}));
  EXPECT_TRUE(load_vault_shortcuts_at(v.path()).empty());
}

TEST(VaultLoad, FileListingOrderAndExtensions) {
  TempVault v;
  // Only regular files ending in lower-case .qv with a non-empty stem are listed, sorted by bytes.
  // A hidden file counts. The bare .qv, x.QV, the temp-suffix file, the lock file and the folder
  // named dir.qv do not.
  for (const char* name :
       {"Note.qv", "Note-2.qv", "Zeta.qv", "alpha.qv", ".hidden.qv", ".qv", "x.QV", "x.qv.bak",
        "x.yaml", "noext", ".x.qv.1-0.qv-tmp", ".quarvel.lock"}) {
    v.write(std::string("Work/") + name, qv("", name));
  }
  std::filesystem::create_directories(v.at("Work/dir.qv"));
  std::vector<std::string> got;
  for (const auto& p : list_qv_files(v.at("Work"))) got.push_back(p.filename().string());
  EXPECT_EQ(
      got, (std::vector<std::string>{".hidden.qv", "Note-2.qv", "Note.qv", "Zeta.qv", "alpha.qv"}));
  // Entries come back as full paths joined onto the folder passed in.
  EXPECT_EQ(list_qv_files(v.at("Work")).front(), v.at("Work") / ".hidden.qv");
}

// Two files with the same id both load, and a file that fails to parse is skipped without stopping
// the rest.
TEST(VaultLoad, SameIdTwiceGivesBothAndBrokenFilesArePassedOver) {
  TempVault v;
  v.write("Work/a.qv", qv("same", "A"));
  v.write("Work/b.qv", qv("same", "B"));
  v.write("Work/c.qv", "name: [broken\n");
  EXPECT_EQ(names_of(load_vault_shortcuts_at(v.path())),
            (std::vector<std::string>{"A@Work", "B@Work"}));
}

// Good loads twice, through the file and through the symlink to it, and the non-UTF-8 file name
// still loads. The Latin-1 content, the file past kMaxShortcutFileSize, the FIFOs, the dangling
// link and the folder.qv directory give nothing.
TEST(VaultLoad, HostileEntriesNeitherBlockNorChange) {
  TempVault v;
  v.write("Work/good.qv", qv("g", "Good"));
  v.write("Work/latin1.qv", "name: caf\xe9\n");
  v.write(std::string("Work/name-\xff.qv"), qv("n", "Odd name"));
  v.write("Work/huge.qv", "name: x\n" + std::string(kMaxShortcutFileSize, '#'));
  ASSERT_EQ(::mkfifo(v.at("Work/x.qv").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(v.at("shortcuts.json").c_str(), 0600), 0);
  std::filesystem::create_symlink(v.outside() / "missing.qv", v.at("Work/dangling.qv"));
  std::filesystem::create_symlink(v.at("Work/good.qv"), v.at("Work/link.qv"));
  std::filesystem::create_directories(v.at("Work/folder.qv"));
  const auto before = v.files();
  std::vector<std::string> contents;
  for (const auto& f : before) contents.push_back(v.read(f));

  // Reading a FIFO would wait for a writer forever.
  auto loaded = std::async(std::launch::async, [&] { return load_vault_shortcuts_at(v.path()); });
  // The 20-second wait turns a blocked read into a test failure instead of a hang.
  ASSERT_EQ(loaded.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(names_of(loaded.get()),
            (std::vector<std::string>{"Good@Work", "Good@Work", "Odd name@Work"}));
  EXPECT_FALSE(load_shortcut_file(v.at("Work/x.qv"), "Work").has_value());

  // Loading leaves every entry and every byte as it was.
  EXPECT_EQ(v.files(), before);
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(v.read(before[i]), contents[i]);
}

TEST(VaultLoad, LoadShortcutFileReadsOneFile) {
  TempVault v;
  v.write("x.qv", qv("", "Daily Report"));
  // With an empty id, one is derived from the category and the name: Starter Shortcuts and Daily
  // Report become qv-starter-shortcuts-daily-report.
  auto s = load_shortcut_file(v.at("x.qv"), "Starter Shortcuts");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->id, "qv-starter-shortcuts-daily-report");
  EXPECT_FALSE(load_shortcut_file(v.at("missing.qv"), "Work").has_value());
  // A missing path and a directory both give no shortcut.
  EXPECT_FALSE(load_shortcut_file(v.path(), "Work").has_value());
}

TEST(FolderName, Validation) {
  struct Row {
    std::string name;
    std::optional<std::string> error;
  };
  const Row rows[] = {
      {"  Work  ", std::nullopt},
      {"Starter Shortcuts", std::nullopt},
      {"a.b", std::nullopt},
      {"\xe3\x80\x80Work\xc2\xa0", std::nullopt},
      {"   ", "folder name is empty"},
      {"", "folder name is empty"},
      {"\t\n\xe2\x80\xa8", "folder name is empty"},
      {".git", "invalid folder name '.git'"},
      {"..", "invalid folder name '..'"},
      {" .x", "invalid folder name ' .x'"},
      {"a/b", "invalid folder name 'a/b'"},
      {"a\\b", "invalid folder name 'a\\b'"},
      {"/", "invalid folder name '/'"},
      {"C:x", "invalid folder name 'C:x'"},
      {"c:Work", "invalid folder name 'c:Work'"},
      {" C: ", "invalid folder name ' C: '"},
      {std::string("Work\0/etc", 9), "invalid folder name '" + std::string("Work\0/etc", 9) + "'"},
      {std::string("a\0", 2), "invalid folder name '" + std::string("a\0", 2) + "'"},
  };
  for (const Row& row : rows) {
    auto result = validate_folder_name(row.name);
    if (row.error) {
      ASSERT_FALSE(result.has_value()) << row.name;
      EXPECT_EQ(result.error(), *row.error);
    } else {
      EXPECT_TRUE(result.has_value()) << row.name << ": " << result.error();
    }
  }
}

TEST(VaultLock, OneHolderAtATimeAndTheLockFileIsNoShortcut) {
  TempVault v;
  std::filesystem::create_directories(v.path());
  // The child is forked before the lock is taken, so that it holds no copy
  // of the holder's descriptor.
  int pipe_fds[2];
  // The pipe tells the child when the parent holds the lock.
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  if (child == 0) {
    char byte = 0;
    ::alarm(30);
    if (::read(pipe_fds[0], &byte, 1) != 1) ::_exit(2);
    // try_acquire must fail while the parent holds the lock, and acquire must then wait until it
    // is released; exit code 0 reports both.
    auto blocked = VaultLock::try_acquire(v.path());
    auto waited = VaultLock::acquire(v.path());
    ::_exit(!blocked.has_value() && waited.has_value() ? 0 : 1);
  }
  auto first = VaultLock::acquire(v.path());
  ASSERT_TRUE(first.has_value()) << first.error();
  auto second = VaultLock::try_acquire(v.path());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "vault '" + v.path().string() + "' is in use");
  // After the byte is sent, the 100 ms sleep gives the child time to reach its waiting acquire
  // before the lock is let go.
  ASSERT_EQ(::write(pipe_fds[1], "x", 1), 1);
  ::usleep(100 * 1000);
  { auto released = std::move(*first); }
  // The moved-out lock was destroyed at the end of that block, which released it to the waiting
  // child.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);

  // After the child exits the lock is free again. The .quarvel.lock file left in the vault is
  // neither a .qv file nor a folder.
  EXPECT_TRUE(VaultLock::try_acquire(v.path()).has_value());
  EXPECT_TRUE(v.exists(".quarvel.lock"));
  EXPECT_TRUE(list_qv_files(v.path()).empty());
  EXPECT_TRUE(list_vault_folders(v.path()).empty());
}

TEST(VaultLock, RefusedWhenTheVaultCannotBeMade) {
  TempVault v;
  v.write("file", "x");
  // acquire makes the vault folder first, so a regular file in its path fails with errno 20 under
  // the create-dir prefix.
  auto lock = VaultLock::acquire(v.at("file") / "sub");
  ASSERT_FALSE(lock.has_value());
  EXPECT_TRUE(lock.error().starts_with("failed to create vault dir: ")) << lock.error();
  EXPECT_TRUE(lock.error().ends_with("(os error 20)")) << lock.error();
}

}  // namespace
}  // namespace quarvel
