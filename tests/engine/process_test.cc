// The process runner against real child processes.
#include "engine/process.h"

#include "io_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace quarvel {
namespace {

namespace fs = std::filesystem;

// Runs the command through /bin/sh -c with both output streams captured. The 20-second limit makes
// a stuck child fail the test rather than block it.
ProcessSpec shell(std::string command) {
  ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", std::move(command)};
  spec.out = ChildStream::pipe;
  spec.err = ChildStream::pipe;
  spec.time_limit = std::chrono::seconds(20);
  return spec;
}

// When the run fails, this records a test failure showing the stage and errno. It returns a
// default ProcessOutcome so callers never dereference a missing value.
ProcessOutcome run_ok(const ProcessSpec& spec) {
  auto outcome = system_process_runner().run(spec);
  EXPECT_TRUE(outcome.has_value()) << "stage " << static_cast<int>(outcome.error().stage)
                                   << " errno " << outcome.error().error_number;
  return outcome.value_or(ProcessOutcome{});
}

// Polls up to 100 times, 50 ms apart, which is about five seconds. kill with signal 0 only checks
// whether the process exists, and ESRCH means it does not.
bool process_gone(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    // A zombie that init has not reaped yet counts as gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string skip, name, state;
    // The third field of /proc/<pid>/stat is the state letter. A stat file that cannot be read
    // also means the process is gone.
    if (!(stat >> skip >> name >> state) || state == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

using testing::TempDir;

// A child killed by a signal is reported as exited with code 128 plus the signal number. For
// example, SIGTERM (15) gives 143.
TEST(ProcessRunner, ExitCodesAndSignals) {
  struct Row {
    const char* command;
    int code;
  };
  const Row rows[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  for (const auto& row : rows) {
    auto outcome = run_ok(shell(row.command));
    EXPECT_EQ(outcome.end, ProcessEnd::exited) << row.command;
    EXPECT_EQ(outcome.exit_code, row.code) << row.command;
  }
}

TEST(ProcessRunner, KeepsTheStreamsApart) {
  auto outcome = run_ok(shell("printf 'out\\n'; printf 'err\\n' >&2; printf 'more'"));
  EXPECT_EQ(outcome.out, "out\nmore");
  EXPECT_EQ(outcome.err, "err\n");
}

// Sends 6 MB to stderr first and then 10 MB to stdout. Both are larger than a pipe buffer, so the
// runner must drain the two pipes at the same time. Otherwise the child blocks writing to one pipe
// while the runner waits on the other.
TEST(ProcessRunner, LargeOutputOnBothStreamsArrivesWhole) {
  auto outcome = run_ok(
      shell("head -c 6000000 /dev/zero | tr '\\0' e >&2; head -c 10000000 /dev/zero | tr '\\0' o"));
  ASSERT_EQ(outcome.end, ProcessEnd::exited);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.out.size(), 10'000'000u);
  EXPECT_EQ(outcome.err.size(), 6'000'000u);
  EXPECT_EQ(outcome.out.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(outcome.err.find_first_not_of('e'), std::string::npos);
}

// With no input set, stdin is /dev/null, so cat ends at once and readlink then names the device.
TEST(ProcessRunner, StandardInputIsTheNullDevice) {
  auto outcome = run_ok(shell("cat; readlink /proc/self/fd/0"));
  EXPECT_EQ(outcome.out, "/dev/null\n");
}

// Three million bytes plus a tail go to cat's stdin. The pipe must then be closed so cat sees end
// of file and exits, and the output must equal the input.
TEST(ProcessRunner, InputIsWrittenThenEnds) {
  std::string text(3'000'000, 'x');
  text += "\nend";
  auto spec = shell("cat");
  spec.input = text;
  auto outcome = run_ok(spec);
  EXPECT_EQ(outcome.out, text);
}

// The child exits without reading its 8 MB of input. Writing into the closed pipe must neither
// stall nor end the runner, and exit code 4 must still come back.
TEST(ProcessRunner, ChildThatIgnoresItsInputDoesNotHurtUs) {
  auto spec = shell("exit 4");
  spec.input = std::string(8'000'000, 'x');
  auto outcome = run_ok(spec);
  EXPECT_EQ(outcome.end, ProcessEnd::exited);
  EXPECT_EQ(outcome.exit_code, 4);
}

// With out set to null_device, the shell's fd 1 is /dev/null, and so is its fd 0. The listing is
// piped to stderr, which is still captured.
TEST(ProcessRunner, NullDeviceForUncapturedStreams) {
  auto spec = shell("readlink /proc/$$/fd/1 /proc/$$/fd/0 | cat >&2");
  spec.out = ChildStream::null_device;
  auto outcome = run_ok(spec);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "/dev/null\n/dev/null\n");
}

// The shell starts a background sleep, prints its pid, then sleeps itself. After 700 ms the
// background sleep must be gone as well, which shows the whole process group was killed, not just
// the shell.
TEST(ProcessRunner, TimeLimitKillsTheWholeGroup) {
  auto spec = shell("sleep 30 & echo $!; sleep 30");
  spec.time_limit = std::chrono::milliseconds(700);
  auto start = std::chrono::steady_clock::now();
  auto outcome = run_ok(spec);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(outcome.end, ProcessEnd::timed_out);
  // Bounded by the limit, not by the 30 s sleeps.
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  ASSERT_FALSE(outcome.out.empty());
  EXPECT_TRUE(process_gone(static_cast<pid_t>(std::stol(outcome.out))));
}

// Here the child exits at once, so waiting for it alone would return early. The limit must still
// be enforced while the background job holds the pipe open, and that job must then be killed.
TEST(ProcessRunner, BackgroundChildHoldingThePipesIsBoundedToo) {
  // The shell itself ends at once; its background job keeps stdout open.
  auto spec = shell("sleep 30 & echo $!");
  spec.time_limit = std::chrono::milliseconds(700);
  auto start = std::chrono::steady_clock::now();
  auto outcome = run_ok(spec);
  EXPECT_EQ(outcome.end, ProcessEnd::timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_FALSE(outcome.out.empty());
  EXPECT_TRUE(process_gone(static_cast<pid_t>(std::stol(outcome.out))));
}

// With kill_at_limit false, a child still alive after 100 ms is reported as still_running rather
// than killed. Both streams go to /dev/null, so no pipe is left to drain.
TEST(ProcessRunner, LeftRunningWhenAsked) {
  auto spec = shell("sleep 1");
  spec.out = ChildStream::null_device;
  spec.err = ChildStream::null_device;
  spec.time_limit = std::chrono::milliseconds(100);
  spec.kill_at_limit = false;
  EXPECT_EQ(run_ok(spec).end, ProcessEnd::still_running);
}

// 100000 bytes against an output_limit of 4096 must end the run as output_too_large, long before
// the 30-second sleep finishes.
TEST(ProcessRunner, OutputBeyondTheLimitEndsTheChild) {
  auto spec = shell("head -c 100000 /dev/zero; sleep 30");
  spec.output_limit = 4096;
  auto outcome = run_ok(spec);
  EXPECT_EQ(outcome.end, ProcessEnd::output_too_large);
}

// Fields 1 and 5 of /proc/$$/stat are the pid and the process group id; when they are equal, the
// child leads its own group. SigIgn is a hex mask with bit (signal - 1) set for each ignored
// signal, so the SIGPIPE bit must be clear in the child.
TEST(ProcessRunner, ChildRunsInItsOwnGroupWithDefaultSigpipe) {
  // Even when we ignore SIGPIPE (the MCP server does), the child must not.
  auto* previous = ::signal(SIGPIPE, SIG_IGN);
  auto outcome = run_ok(shell("cut -d' ' -f1,5 /proc/$$/stat; grep SigIgn /proc/self/status"));
  ::signal(SIGPIPE, previous);
  auto newline = outcome.out.find('\n');
  ASSERT_NE(newline, std::string::npos);
  std::string ids = outcome.out.substr(0, newline);
  auto space = ids.find(' ');
  ASSERT_NE(space, std::string::npos);
  EXPECT_EQ(ids.substr(0, space), ids.substr(space + 1)) << "pid and process group";
  auto tab = outcome.out.find('\t', newline);
  ASSERT_NE(tab, std::string::npos);
  unsigned long long ignored = std::stoull(outcome.out.substr(tab + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
}

// The descriptor is opened without close-on-exec. It stays out of the child only if the runner
// closes inherited descriptors itself.
TEST(ProcessRunner, NoDescriptorOfOursLeaks) {
  int stray = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(stray, 0);
  auto outcome = run_ok(shell("ls /proc/self/fd"));
  ::close(stray);
  // 0-2 and the listing's own directory descriptor.
  EXPECT_EQ(outcome.out, "0\n1\n2\n3\n");
}

// The variable set in this process must reach the child. The working folder is compared in
// canonical form because pwd -P resolves symlinks that the temporary path may contain.
TEST(ProcessRunner, EnvironmentAndWorkingFolder) {
  TempDir dir;
  ::setenv("QUARVEL_PROCESS_TEST", "seen", 1);
  auto spec = shell("printf '%s|' \"$QUARVEL_PROCESS_TEST\"; pwd -P");
  spec.working_dir = dir.path();
  auto outcome = run_ok(spec);
  ::unsetenv("QUARVEL_PROCESS_TEST");
  EXPECT_EQ(outcome.out, "seen|" + fs::canonical(dir.path()).string() + "\n");
}

// Each row must fail at the start stage with the given errno. A missing program, by path or by
// PATH search, gives ENOENT. A working folder that is a file gives ENOTDIR, and a missing one
// gives ENOENT. An argument with an embedded NUL, an 8-byte string, gives EINVAL.
TEST(ProcessRunner, StartFailures) {
  TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  struct Row {
    std::vector<std::string> argv;
    fs::path working_dir;
    int error_number;
  };
  const Row rows[] = {
      {{"/nonexistent/program"}, {}, ENOENT},
      {{"quarvel-no-such-program-on-path"}, {}, ENOENT},
      {{"/bin/sh", "-c", "true"}, dir.path() / "file", ENOTDIR},
      {{"/bin/sh", "-c", "true"}, dir.path() / "missing", ENOENT},
      {{"/bin/sh", "-c", std::string("echo a\0b", 8)}, {}, EINVAL},
  };
  for (const auto& row : rows) {
    ProcessSpec spec;
    spec.argv = row.argv;
    spec.working_dir = row.working_dir;
    auto outcome = system_process_runner().run(spec);
    ASSERT_FALSE(outcome.has_value()) << row.argv[0];
    EXPECT_EQ(outcome.error().stage, ProcessFailure::Stage::start);
    EXPECT_EQ(outcome.error().error_number, row.error_number) << row.argv[0];
  }
}

}  // namespace
}  // namespace quarvel
