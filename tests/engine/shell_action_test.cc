// run-shell-command: real /bin/sh runs through the frame, and a fake runner
// for what a real process cannot easily show.
#include "engine/shell_action.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "engine/runner.h"
#include "io_test_support.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using testing::ContextHolder;
using testing::FakeProcessRunner;
using testing::make_io_step;
using ::testing::StartsWith;
using testing::TempDir;

// Limit text must be an optional single plus sign and decimal digits, with surrounding spaces
// allowed. Anything else (a minus sign, units, fractions, inner spaces, a bare or doubled plus,
// empty text) gives the default of 30. Parsed values are clamped into 1..300, so "0" becomes 1 and
// "999" becomes 300, while leading zeros are fine.
TEST(ShellTimeLimit, ReadsPlainNumbersOnly) {
  struct Row {
    std::optional<std::string> text;
    std::uint32_t seconds;
  };
  // The two twenty-digit rows differ by one. The first still parses and is clamped to 300; the
  // second is too large to parse and falls back to 30 like any unreadable text.
  const Row rows[] = {
      {std::nullopt, 30},
      {"0", 1},
      {" 45 ", 45},
      {"+20", 20},
      {"999", 300},
      {"300", 300},
      {"1", 1},
      {"-5", 30},
      {"20s", 30},
      {"1.5", 30},
      {"+", 30},
      {"", 30},
      {"2 0", 30},
      {"++2", 30},
      {"18446744073709551615", 300},
      {"18446744073709551616", 30},
      {"007", 7},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(shell_time_limit(row.text), row.seconds) << row.text.value_or("<none>");
  }
}

// Runs steps through the full execute_step path, with a fresh temporary vault as the base folder
// and one state shared by every call in a test.
class ShellAction : public ::testing::Test {
 protected:
  StepResult run(const ShortcutStep& step) {
    return execute_step(step, state, {}, vault.path(), 0);
  }
  // The command goes into the "command" param while the step's value stays empty.
  StepResult run_command(std::string command, json::StringMap params = {}) {
    params["command"] = std::move(command);
    return run(make_io_step("run-shell-command", "", std::nullopt, std::move(params)));
  }
  TempDir vault;
  RuntimeState state;
};

TEST_F(ShellAction, OutputAndExitCodes) {
  struct Row {
    std::string command;
    std::string expected;  // output, or "error: <message>"
  };
  // Trailing whitespace is trimmed but leading whitespace is kept. On failure the message appends
  // stderr, or stdout when stderr is empty. A shell killed by signal 9 shows as status 137, that
  // is 128 + 9. "$0" shows the text runs under /bin/sh, and single quotes keep $HOME literal.
  const Row rows[] = {
      {"echo hello", "hello"},
      {"printf '  lead\\n\\n \\t'", "  lead"},
      {"exit 3", "error: command exited with status 3: "},
      {"echo out; echo err >&2; exit 2", "error: command exited with status 2: err"},
      {"echo only-out; exit 1", "error: command exited with status 1: only-out"},
      {"kill -9 $$", "error: command exited with status 137: "},
      {"printf 'a\\377b'",
       "a\xef\xbf\xbd"
       "b"},
      {"printf '%s' \"$0\"", "/bin/sh"},
      {"echo \"quoted \\\"text\\\"\" '$HOME'", "quoted \"text\" $HOME"},
  };
  for (const auto& row : rows) {
    // Reset each row: a row that succeeded leaves its output in state, which would break the
    // nullopt check of a later failing row.
    state = RuntimeState{};
    auto result = run_command(row.command);
    std::string got =
        result.status == StepStatus::ok ? *result.output : "error: " + result.message.value_or("");
    EXPECT_EQ(got, row.expected) << row.command;
    if (result.status == StepStatus::ok) {
      EXPECT_EQ(state.output, result.output) << "the output becomes the current output";
    } else {
      EXPECT_EQ(state.output, std::nullopt);
    }
  }
}

TEST_F(ShellAction, CommandFromTheInputWhenNoParam) {
  state.output = "echo from-input";
  // With no command param, the step value "Shortcut Input" makes the current output the command.
  auto result = run(make_io_step("run-shell-command", "Shortcut Input"));
  EXPECT_EQ(result.output, "from-input");
  // A blank command param counts as absent.
  state.output = "echo from-input";
  // The blank step value also falls back to the input, so both blanks lead to the same command.
  auto blank = run(make_io_step("run-shell-command", "   ", std::nullopt, {{"command", "  "}}));
  EXPECT_EQ(blank.output, "from-input");
  state.output.reset();
  // No param, an empty value and no current output leave nothing to run.
  auto none = run(make_io_step("run-shell-command", ""));
  EXPECT_EQ(none.message, "command is empty");
}

TEST_F(ShellAction, TenMegabytesArriveWhole) {
  // Ten million bytes through the pipe, well under the 64 MiB cap the fake test expects, must
  // arrive untruncated.
  auto result = run_command("head -c 10000000 /dev/zero | tr '\\0' x");
  ASSERT_EQ(result.status, StepStatus::ok) << result.message.value_or("");
  EXPECT_EQ(result.output->size(), 10'000'000u);
}

TEST_F(ShellAction, TimeLimitEndsTheRun) {
  auto start = std::chrono::steady_clock::now();
  // The background sleep inherits the output pipe, so waiting for the end of output alone would
  // take 30 s. The run must end at the 1 s limit instead; the 950 ms floor allows for timer slack.
  auto result = run_command("sleep 30 & sleep 30", {{"timeoutSeconds", "1"}});
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.message, "command timed out after 1s");
  EXPECT_GE(elapsed, std::chrono::milliseconds(950));
  // Bounded by the limit, not by the sleeps.
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST_F(ShellAction, WorkingFolder) {
  // pwd -P and fs::canonical both resolve symlinks, so a temp folder reached through a link still
  // compares equal. With no param the command runs in the vault.
  auto in_vault = run_command("pwd -P");
  EXPECT_EQ(in_vault.output, fs::canonical(vault.path()).string());

  // A relative folder is joined to the vault and created when missing; made/here did not exist
  // beforehand.
  auto relative = run_command("pwd -P", {{"workingDirectory", "made/here"}});
  ASSERT_EQ(relative.status, StepStatus::ok) << relative.message.value_or("");
  EXPECT_EQ(relative.output, fs::canonical(vault.path() / "made/here").string());

  TempDir other;
  auto absolute = run_command("pwd -P", {{"workingDirectory", other.path().string()}});
  EXPECT_EQ(absolute.output, fs::canonical(other.path()).string());

  std::ofstream(vault.path() / "file") << "x";
  // A regular file used as the folder fails when the process starts, with ENOTDIR. A path under a
  // file fails earlier, while the folder is being created.
  auto on_file = run_command("pwd", {{"workingDirectory", "file"}});
  EXPECT_EQ(on_file.message, "failed to run command: Not a directory (os error 20)");
  auto under_file = run_command("pwd", {{"workingDirectory", "file/sub"}});
  ASSERT_EQ(under_file.status, StepStatus::error);
  EXPECT_THAT(*under_file.message, StartsWith("failed to create working directory: "));
}

TEST_F(ShellAction, SecureVariablesStayOutOfTheEnvironment) {
  // Neither the name nor the value of a secure variable may appear in the child's environment.
  state.secure_variables = {{"QV_SECRET_NAME", "sk-very-secret"}};
  auto result = run_command("env");
  ASSERT_EQ(result.status, StepStatus::ok);
  EXPECT_THAT(*result.output, ::testing::Not(::testing::HasSubstr("sk-very-secret")));
  EXPECT_THAT(*result.output, ::testing::Not(::testing::HasSubstr("QV_SECRET_NAME")));
}

TEST(ShellActionFake, SpecAndFailureStages) {
  // Drives action_run_shell_command directly with a recording runner, so the spec it builds and
  // each failure stage can be checked without a real process.
  ContextHolder holder;
  holder.step = make_io_step("run-shell-command", "ls", std::nullopt, {{"timeoutSeconds", "45"}});
  FakeProcessRunner runner;
  // The canned stdout ends in a newline, which the result must have trimmed.
  runner.answer = ProcessOutcome{ProcessEnd::exited, 0, "listing\n", ""};
  auto ok = action_run_shell_command(holder.context(), runner);
  EXPECT_EQ(ok.output, "listing");
  // specs records every call; only the first is inspected, before the failure rows add more.
  ASSERT_EQ(runner.specs.size(), 1u);
  const auto& spec = runner.specs[0];
  // The step value "ls" becomes the command because no command param is given, and it is passed
  // whole as the argument after -c.
  EXPECT_EQ(spec.argv, (std::vector<std::string>{"/bin/sh", "-c", "ls"}));
  EXPECT_EQ(spec.time_limit, std::chrono::seconds(45));
  EXPECT_EQ(spec.out, ChildStream::pipe);
  EXPECT_EQ(spec.err, ChildStream::pipe);
  EXPECT_FALSE(spec.input.has_value());
  EXPECT_TRUE(spec.kill_at_limit);

  struct Row {
    std::expected<ProcessOutcome, ProcessFailure> answer;
    std::string message;
  };
  // Each failure stage gets its own message prefix, followed by the system's text for the errno
  // and its number. A timeout is an error even with partial output, and its message quotes the 45
  // s param rather than a measured time.
  const Row rows[] = {
      {std::unexpected(ProcessFailure{ProcessFailure::Stage::start, ENOENT}),
       "failed to run command: No such file or directory (os error 2)"},
      {std::unexpected(ProcessFailure{ProcessFailure::Stage::wait, ECHILD}),
       "failed to wait on command: No child processes (os error 10)"},
      {std::unexpected(ProcessFailure{ProcessFailure::Stage::read, EIO}),
       "failed to read command output: Input/output error (os error 5)"},
      {ProcessOutcome{ProcessEnd::timed_out, 0, "partial", ""}, "command timed out after 45s"},
      {ProcessOutcome{ProcessEnd::output_too_large, 0, "", ""},
       "failed to read command output: the output exceeds 64 MiB"},
  };
  for (const auto& row : rows) {
    runner.answer = row.answer;
    auto result = action_run_shell_command(holder.context(), runner);
    EXPECT_EQ(result.status, StepStatus::error);
    EXPECT_EQ(result.message, row.message);
  }
}

}  // namespace
}  // namespace quarvel
