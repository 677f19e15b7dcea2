// save-file, list-folder and create-folder on a real temporary vault.
#include "engine/file_actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "engine/runner.h"
#include "io_test_support.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using testing::make_io_step;
using testing::read_file;
using ::testing::StartsWith;
using testing::TempDir;

class FileActions : public ::testing::Test {
 protected:
  // Each step runs against the temporary vault, so relative paths resolve inside it.
  StepResult run(const ShortcutStep& step) {
    return execute_step(step, state, {}, vault.path(), 0);
  }
  TempDir vault;
  RuntimeState state;
};

TEST_F(FileActions, SaveFileContents) {
  struct Row {
    std::optional<std::string> parameter;
    std::optional<std::string> current;
    std::string written;
  };
  // The parameter is the file's contents. An empty or absent one falls back to the current output,
  // and with neither the file is written empty. Blanks alone count as contents and are kept.
  const Row rows[] = {
      {"hello", "ignored", "hello"},    {"   ", "ignored", "   "},
      {"", "from input", "from input"}, {std::nullopt, "from input", "from input"},
      {std::nullopt, std::nullopt, ""},
  };
  for (const auto& row : rows) {
    state.output = row.current;
    // Missing parent folders are created, and every row rewrites the same file.
    auto result = run(make_io_step("save-file", "notes/sub/a.txt", row.parameter));
    ASSERT_EQ(result.status, StepStatus::ok) << result.message.value_or("");
    // The output is the file's path joined to the vault.
    EXPECT_EQ(result.output, (vault.path() / "notes/sub/a.txt").string());
    EXPECT_EQ(read_file(vault.path() / "notes/sub/a.txt"), row.written);
    EXPECT_EQ(state.output, row.current) << "the current output stays";
  }
}

TEST_F(FileActions, SaveFileReplacesWholeContentAndTakesAbsolutePaths) {
  fs::path target = vault.path() / "abs.txt";
  std::ofstream(target) << "a much longer old content";
  // An absolute value is used as is, not joined to the vault.
  auto result = run(make_io_step("save-file", target.string(), "new"));
  ASSERT_EQ(result.status, StepStatus::ok);
  EXPECT_EQ(result.output, target.string());
  // The old content is replaced whole, so no tail of the longer old text is left.
  EXPECT_EQ(read_file(target), "new");
}

TEST_F(FileActions, SaveFileFailures) {
  std::ofstream(vault.path() / "file") << "x";
  struct Row {
    std::string value;
    std::string message_start;
  };
  // A parent that is a regular file fails while creating folders, and a directory as target fails
  // at writing. An embedded NUL gives EINVAL; the explicit length of 7 keeps the NUL in the
  // string.
  const Row rows[] = {
      {"  ", "file path is empty"},
      {"file/inside.txt", "failed to create parent dir: "},
      {"dir-target/", "failed to write file: "},
      {std::string("a\0b.txt", 7), "failed to write file: Invalid argument (os error 22)"},
  };
  fs::create_directory(vault.path() / "dir-target");
  for (const auto& row : rows) {
    auto result = run(make_io_step("save-file", row.value, "x"));
    ASSERT_EQ(result.status, StepStatus::error) << row.value;
    EXPECT_THAT(*result.message, StartsWith(row.message_start)) << row.value;
    // A failed save sets no output.
    EXPECT_EQ(result.output, std::nullopt);
  }
  // Nothing was written at the name cut short at the NUL.
  EXPECT_FALSE(fs::exists(vault.path() / "a"));
}

TEST_F(FileActions, ListFolderSortsByBytes) {
  fs::path folder = vault.path() / "list";
  fs::create_directories(folder / "sub");
  // The names expose byte order: `.` and `-` sort before letters, capitals before lowercase, and
  // UTF-8 after ASCII. One name is not valid UTF-8.
  for (const char* name :
       {"b.txt", "Note.txt", "Note-2.txt", ".hidden", "B", "caf\xc3\xa9", "x\xff"}) {
    std::ofstream(folder / name) << "";
  }
  state.output = "before";
  auto result = run(make_io_step("list-folder", "list"));
  ASSERT_EQ(result.status, StepStatus::ok) << result.message.value_or("");
  // Entries, folders included, are joined by newlines with none at the end. "Note-2.txt" precedes
  // "Note.txt" because `-` is a lower byte than `.`, and the invalid byte is replaced.
  EXPECT_EQ(*result.output,
            ".hidden\nB\nNote-2.txt\nNote.txt\nb.txt\ncaf\xc3\xa9\nsub\nx\xef\xbf\xbd");
  EXPECT_EQ(state.output, result.output) << "the listing becomes the current output";
}

TEST_F(FileActions, ListFolderEmptyAndFailures) {
  fs::create_directory(vault.path() / "empty");
  std::ofstream(vault.path() / "file") << "x";
  auto empty = run(make_io_step("list-folder", "empty"));
  ASSERT_EQ(empty.status, StepStatus::ok);
  // An empty folder gives an empty listing, which still replaces the current output.
  EXPECT_EQ(empty.output, "");
  EXPECT_EQ(state.output, "");

  struct Row {
    std::string value;
    std::string message;
  };
  // Read errors carry the OS message and errno number: 20 for a regular file, 2 for a missing
  // path.
  const Row rows[] = {
      {"", "folder path is empty"},
      {"file", "failed to read folder: Not a directory (os error 20)"},
      {"missing", "failed to read folder: No such file or directory (os error 2)"},
  };
  for (const auto& row : rows) {
    auto result = run(make_io_step("list-folder", row.value));
    ASSERT_EQ(result.status, StepStatus::error);
    EXPECT_EQ(result.message, row.message);
  }
}

TEST_F(FileActions, CreateFolder) {
  state.output = "kept";
  auto made = run(make_io_step("create-folder", "New Folder/deeper"));
  ASSERT_EQ(made.status, StepStatus::ok);
  EXPECT_EQ(made.output, (vault.path() / "New Folder/deeper").string());
  EXPECT_TRUE(fs::is_directory(vault.path() / "New Folder/deeper"));
  EXPECT_EQ(state.output, "kept");

  auto again = run(make_io_step("create-folder", "New Folder/deeper"));
  EXPECT_EQ(again.status, StepStatus::ok) << "an existing folder is fine";

  std::ofstream(vault.path() / "file") << "x";
  // A regular file of that name makes the step fail.
  auto on_file = run(make_io_step("create-folder", "file"));
  ASSERT_EQ(on_file.status, StepStatus::error);
  EXPECT_THAT(*on_file.message, StartsWith("failed to create folder: "));
  // The value is trimmed, so a value of only blanks counts as empty.
  auto blank = run(make_io_step("create-folder", " \t"));
  EXPECT_EQ(blank.message, "folder path is empty");
}

TEST_F(FileActions, UnreadableFolderEntries) {
  // Root ignores the mode bits, so the permission fault could not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  fs::create_directory(vault.path() / "locked");
  ::chmod((vault.path() / "locked").c_str(), 0);
  auto result = run(make_io_step("list-folder", "locked"));
  ::chmod((vault.path() / "locked").c_str(), 0755);
  EXPECT_EQ(result.message, "failed to read folder: Permission denied (os error 13)");
}

}  // namespace
}  // namespace quarvel
