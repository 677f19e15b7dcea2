/*
 * Tests the data-folder helpers. data_dir_for and secret_key_path_for derive paths from the xdg
 * and home values. replace_file swaps a file's content and mode wholesale and leaves no temporary
 * behind. read_data_file returns content only for regular files. Each filesystem test works in its
 * own TempDir.
 */
#include "vault/data_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vault/app_state_test_support.h"

namespace quarvel {
namespace {

using testing::file_mode;
using testing::file_text;
using testing::files_under;
using testing::put_file;
using testing::TempDir;
using Opt = std::optional<std::string_view>;

TEST(DataDir, FromEnvironment) {
  struct Row {
    Opt xdg, home;
    const char* data_dir;
    const char* key_file;
  };
  // Only an absolute, non-empty xdg is used, and then the key sits inside the data folder. A
  // missing, empty or relative xdg falls back to home. For example, xdg "" with home /home/u gives
  // /home/u/.config/quarvel and a key under /home/u/.local/share/quarvel. With neither value set,
  // the base is ".".
  const Row rows[] = {
      {"/x/cfg", "/home/u", "/x/cfg/quarvel", "/x/cfg/quarvel/secret.key"},
      {std::nullopt, "/home/u", "/home/u/.config/quarvel",
       "/home/u/.local/share/quarvel/secret.key"},
      {"", "/home/u", "/home/u/.config/quarvel", "/home/u/.local/share/quarvel/secret.key"},
      {"relative/cfg", "/home/u", "/home/u/.config/quarvel",
       "/home/u/.local/share/quarvel/secret.key"},
      {std::nullopt, std::nullopt, "./quarvel", "./.local/share/quarvel/secret.key"},
      {std::nullopt, "", "./quarvel", "./.local/share/quarvel/secret.key"},
      {"/x/cfg", std::nullopt, "/x/cfg/quarvel", "/x/cfg/quarvel/secret.key"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(data_dir_for(row.xdg, row.home), row.data_dir) << row.data_dir;
    EXPECT_EQ(secret_key_path_for(row.xdg, row.home), row.key_file) << row.key_file;
  }
}

TEST(ReplaceFile, ReplacesWholeWithTheGivenModeAndLeavesNoTemporary) {
  TempDir dir;
  auto path = dir.path() / "secrets.json";
  // The old text is longer than the new one, so a shorter result proves the file was replaced
  // whole rather than overwritten in place. The mode also changes from 0644 to 0600.
  put_file(path, "old content that is longer than the new one");
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(replace_file(path, "new", 0600).has_value());
  EXPECT_EQ(file_text(path), "new");
  EXPECT_EQ(file_mode(path), 0600u);
  // Only the target file remains in the folder, so no temporary file was left behind.
  EXPECT_EQ(files_under(dir.path()), std::vector{path});
}

TEST(ReplaceFile, FailureKeepsTheOldFile) {
  TempDir dir;
  put_file(dir.path() / "plain", "x");
  // The parent path is a regular file, so the write fails before anything is created.
  auto result = replace_file(dir.path() / "plain" / "settings.json", "new", 0600);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Not a directory (os error 20)");

  // A folder in the way of the rename.
  auto blocked = dir.path() / "blocked";
  std::filesystem::create_directories(blocked / "inside");
  // A directory stands at the target, so the replace fails. The directory and its contents
  // survive, and no temporary file is left.
  EXPECT_FALSE(replace_file(blocked, "new", 0600).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));
  EXPECT_EQ(files_under(dir.path()), std::vector{dir.path() / "plain"});
}

TEST(ReadDataFile, OnlyRegularFiles) {
  TempDir dir;
  // The content holds an embedded NUL, which must come back intact.
  put_file(dir.path() / "f", std::string("a\0b", 3));
  EXPECT_EQ(read_data_file(dir.path() / "f"), std::string("a\0b", 3));
  EXPECT_EQ(read_data_file(dir.path() / "missing"), std::nullopt);
  EXPECT_EQ(read_data_file(dir.path()), std::nullopt);
  auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading would normally block until a writer appears. Here nullopt must come
  // back at once, or the test would hang.
  EXPECT_EQ(read_data_file(fifo), std::nullopt);  // and does not wait for a writer
}

}  // namespace
}  // namespace quarvel
