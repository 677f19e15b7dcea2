// open-url, send-email and copy-clipboard: link building, a fake opener on
// PATH that records its argv, fakes of the clipboard helper, and a real
// clipboard round trip under Xvfb.
#include "engine/desktop_actions.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/clipboard.h"
#include "engine/opener.h"
#include "engine/percent_encode.h"
#include "engine/runner.h"
#include "io_test_support.h"

// `posix_spawn` gets this environment, so Xvfb inherits the test's variables.
extern char** environ;

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using testing::ContextHolder;
using testing::FakeProcessRunner;
using testing::make_io_step;
using testing::read_file;
using testing::ScopedEnv;
using ::testing::StartsWith;
using testing::TempDir;

TEST(PercentEncode, KeepsUnreservedAndExtraBytes) {
  struct Row {
    std::string text;
    std::string extra;
    std::string encoded;
  };
  // Unreserved characters stay, and bytes listed in `extra` stay too, so a recipient list keeps
  // `@`, `+` and `,`. Every other byte, including NUL and each byte of a multi-byte character,
  // becomes `%` plus two uppercase hex digits.
  const Row rows[] = {
      {"AZaz09-._~", "", "AZaz09-._~"},
      {"a b\nc&d", "", "a%20b%0Ac%26d"},
      {"caf\xc3\xa9", "", "caf%C3%A9"},
      {"me+tag@example.com,you@x.org", "@+,", "me+tag@example.com,you@x.org"},
      {"me+tag@example.com", "", "me%2Btag%40example.com"},
      {"?#/%=;$()", "", "%3F%23%2F%25%3D%3B%24%28%29"},
      {std::string("\0\x7f\xff", 3), "", "%00%7F%FF"},
      {"", "", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(percent_encode(row.text, row.extra), row.encoded);
}

class SendEmail : public ::testing::Test {
 protected:
  // The step goes into `holder` so the action finds it in its context. The opener is a lambda that
  // records each link and reports success.
  StepResult run(ShortcutStep step) {
    holder.step = std::move(step);
    return action_send_email(holder.context(), [this](std::string_view link) {
      links.emplace_back(link);
      return std::expected<void, std::string>{};
    });
  }
  ContextHolder holder;
  std::vector<std::string> links;
};

TEST_F(SendEmail, BuildsTheMailLink) {
  struct Row {
    std::string value;
    std::optional<std::string> parameter;
    json::StringMap params;
    std::string link;
  };
  // The recipient is trimmed, and only characters such as space and `;` in it are encoded. The
  // step value is the subject and the parameter the body; each is kept untrimmed when it holds
  // more than blanks and dropped when blank. When either is empty or absent, the `subject` or
  // `body` param is used. Subject comes before body in the query.
  const Row rows[] = {
      {"", std::nullopt, {{"to", " a+b@x.org "}}, "mailto:a+b@x.org"},
      {"",
       std::nullopt,
       {{"to", "a@x.org"}, {"subject", "Hi & bye"}},
       "mailto:a@x.org?subject=Hi%20%26%20bye"},
      {"",
       std::nullopt,
       {{"to", "a@x.org"}, {"subject", "S"}, {"body", "line 1\nline 2"}},
       "mailto:a@x.org?subject=S&body=line%201%0Aline%202"},
      {" Value subject ",
       " param body ",
       {{"to", "a@x.org,b@y.org"}},
       "mailto:a@x.org,b@y.org?subject=%20Value%20subject%20&body=%20param%20body%20"},
      {"  ", "  ", {{"to", "a@x.org"}}, "mailto:a@x.org"},
      {"", "only body", {{"to", "a@x.org"}}, "mailto:a@x.org?body=only%20body"},
      {"", std::nullopt, {{"to", "x y@z.org;rm -rf"}}, "mailto:x%20y@z.org%3Brm%20-rf"},
  };
  for (const auto& row : rows) {
    links.clear();
    // Each row starts from a fresh runtime state, so rows share nothing.
    holder.state = RuntimeState{};
    auto step = make_io_step("send-email", row.value, row.parameter, row.params);
    auto result = run(step);
    ASSERT_EQ(result.status, StepStatus::ok) << row.link;
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0], row.link);
  }
  auto result = run(make_io_step("send-email", "", std::nullopt, {{"to", "  me@x.org "}}));
  // The step's output names the trimmed recipient.
  EXPECT_EQ(result.output, "composing email to me@x.org");
}

TEST_F(SendEmail, NeedsARecipient) {
  for (const char* to : {"", "   "}) {
    links.clear();
    auto result =
        run(make_io_step("send-email", "subject", "body", {{"to", to}, {"subject", "s"}}));
    EXPECT_EQ(result.message, "recipient email address is required (fill the 'To' field)");
    EXPECT_TRUE(links.empty());
  }
}

// An xdg-open of our own on PATH: records its argv (NUL-separated) and what
// its standard streams are, makes noise on both, and exits with a chosen
// status.
class FakeOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script writes each argument followed by a NUL, so arguments holding newlines or spaces
    // split back exactly. It records where its fds 0 and 1 point, writes to both output streams,
    // and exits with QV_OPENER_STATUS, or 0 when that is unset.
    fs::path script = bin.path() / "xdg-open";
    std::ofstream(script)
        << "#!/bin/sh\n"
           "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$QV_OPENER_LOG\"; done\n"
           "readlink /proc/$$/fd/0 /proc/$$/fd/1 | cat > \"$QV_OPENER_LOG.fds\"\n"
           "echo 'opener noise'\n"
           "echo 'opener noise' >&2\n"
           "exit \"${QV_OPENER_STATUS:-0}\"\n";
    // The owner's read, write and execute bits make the script runnable.
    fs::permissions(script, fs::perms::owner_all);
    // The fake comes first on PATH, and /usr/bin and /bin stay so the script's readlink and cat
    // are found.
    path_env.emplace("PATH", bin.path().string() + ":/usr/bin:/bin");
    log_env.emplace("QV_OPENER_LOG", (bin.path() / "log").string());
  }
  std::vector<std::string> recorded() {
    std::string log = read_file(bin.path() / "log");
    std::vector<std::string> args;
    std::size_t start = 0;
    // Every argument ends with a NUL, so the last one is collected too, and an empty log gives no
    // arguments.
    for (std::size_t at; (at = log.find('\0', start)) != std::string::npos; start = at + 1) {
      args.push_back(log.substr(start, at - start));
    }
    return args;
  }
  StepResult run(const ShortcutStep& step) { return execute_step(step, state, {}, "/vault", 0); }

  TempDir bin;
  RuntimeState state;
  std::optional<ScopedEnv> path_env, log_env;
};

TEST_F(FakeOpener, TargetArrivesAsOneArgument) {
  // Shell syntax, blanks at the edges and a newline must each reach the opener untouched as one
  // argv entry.
  const std::string targets[] = {
      "https://example.com/?q=a;b&c=$(touch /tmp/quarvel-pwned)",
      "  https://example.com/with blanks  ",
      "`id` | cat; echo \"x\"",
      "two links\nhttps://a.example https://b.example",
  };
  for (const auto& target : targets) {
    // Clearing the log makes each iteration record only its own call.
    fs::remove(bin.path() / "log");
    state.output = "kept";
    auto result = run(make_io_step("open-url", target));
    ASSERT_EQ(result.status, StepStatus::ok) << result.message.value_or("");
    // The step's output is the target as given, untrimmed, and the current output stays "kept".
    EXPECT_EQ(result.output, target);
    EXPECT_EQ(state.output, "kept");
    EXPECT_EQ(recorded(), std::vector<std::string>{target});
  }
  // The `$(touch ...)` in the first target never ran, so no shell expanded it.
  EXPECT_FALSE(fs::exists("/tmp/quarvel-pwned"));
  EXPECT_EQ(read_file(bin.path() / "log.fds"), "/dev/null\n/dev/null\n")
      << "the opener never gets our standard input or output";
}

TEST_F(FakeOpener, InputAndMailLinks) {
  state.output = "https://from.input/";
  // "Shortcut Input" as the value stands for the current output, which becomes the target.
  ASSERT_EQ(run(make_io_step("open-url", "Shortcut Input")).status, StepStatus::ok);
  EXPECT_EQ(recorded(), std::vector<std::string>{"https://from.input/"});

  fs::remove(bin.path() / "log");
  // send-email hands its built mailto link to the same opener.
  auto mail = run(make_io_step("send-email", "Hello there", std::nullopt, {{"to", "a@b.org"}}));
  ASSERT_EQ(mail.status, StepStatus::ok);
  EXPECT_EQ(recorded(), std::vector<std::string>{"mailto:a@b.org?subject=Hello%20there"});

  // With no current output to fall back on, a blank value fails as an empty url.
  state.output.reset();
  EXPECT_EQ(run(make_io_step("open-url", " ")).message, "url is empty");
}

TEST_F(FakeOpener, FailingOpenerFailsTheStep) {
  ScopedEnv status("QV_OPENER_STATUS", "3");
  auto result = run(make_io_step("open-url", "https://x.example/"));
  // The opener's own exit status is reported, and a direct `open_in_default_app` call gives the
  // same message.
  EXPECT_EQ(result.message, "failed to open 'https://x.example/': xdg-open exited with status 3");
  auto direct = open_in_default_app("/some/folder");
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error(), "failed to open '/some/folder': xdg-open exited with status 3");
}

TEST_F(FakeOpener, MissingOpener) {
  // PATH names only a missing directory, so no xdg-open is found and ENOENT is shown as an OS
  // error.
  ScopedEnv empty_path("PATH", fs::path(bin.path() / "nothing-here").string());
  EXPECT_EQ(open_in_default_app("https://x.example/").error(),
            "failed to open 'https://x.example/': No such file or directory (os error 2)");
}

TEST(Opener, WaitsWithABoundAndNeverInheritsStdout) {
  FakeProcessRunner runner;
  // still_running means the opener had not ended by the bound, and that counts as success.
  runner.answer = ProcessOutcome{ProcessEnd::still_running, 0, "", ""};
  EXPECT_TRUE(open_in_default_app("https://slow.example/", runner).has_value())
      << "an opener still running at the bound has started the program";
  const auto& spec = runner.specs.at(0);
  EXPECT_EQ(spec.argv, (std::vector<std::string>{"xdg-open", "https://slow.example/"}));
  EXPECT_EQ(spec.out, ChildStream::null_device);
  EXPECT_NE(spec.err, ChildStream::pipe);
  EXPECT_FALSE(spec.input.has_value());
  // Since it is not killed at the limit, an opener still running at the bound is left running.
  EXPECT_FALSE(spec.kill_at_limit);
  EXPECT_EQ(spec.time_limit, kOpenerWait);
}

TEST(Clipboard, ChoosesTheHelperAndFeedsItTheText) {
  struct Row {
    ClipboardDisplays displays;
    std::vector<std::string> argv;
  };
  // A Wayland display wins over an X display; xclip is used only when DISPLAY alone is set.
  const Row rows[] = {
      {{"wayland-0", ":0"}, {"wl-copy", "--type", "text/plain;charset=utf-8"}},
      {{"wayland-0", std::nullopt}, {"wl-copy", "--type", "text/plain;charset=utf-8"}},
      {{std::nullopt, ":1"}, {"xclip", "-selection", "clipboard"}},
  };
  for (const auto& row : rows) {
    FakeProcessRunner runner;
    ASSERT_TRUE(set_clipboard_text("text $(x)\n", row.displays, runner).has_value());
    ASSERT_EQ(runner.specs.size(), 1u);
    const auto& spec = runner.specs[0];
    EXPECT_EQ(spec.argv, row.argv);
    // The text reaches the helper on standard input, not as an argument, so `$(x)` and the newline
    // arrive as plain bytes.
    EXPECT_EQ(spec.input, "text $(x)\n");
    // The helper's daemon would hold a pipe open for as long as it owns the
    // selection.
    EXPECT_EQ(spec.out, ChildStream::null_device);
    EXPECT_NE(spec.err, ChildStream::pipe);
  }
}

TEST(Clipboard, Failures) {
  FakeProcessRunner runner;
  // With neither display set, no helper is started at all.
  EXPECT_EQ(set_clipboard_text("x", {}, runner).error(),
            "failed to copy to clipboard: no clipboard available: neither WAYLAND_DISPLAY nor "
            "DISPLAY is set");
  EXPECT_TRUE(runner.specs.empty());

  // The fake runner gives the same answer to every run. After wl-copy fails to start, xclip is
  // tried and fails as well, so the message names xclip.
  runner.answer = std::unexpected(ProcessFailure{ProcessFailure::Stage::start, ENOENT});
  EXPECT_EQ(set_clipboard_text("x", {"wayland-0", ":0"}, runner).error(),
            "failed to copy to clipboard: xclip could not be started: No such file or directory "
            "(os error 2)");
  EXPECT_EQ(runner.specs.size(), 2u) << "a missing wl-copy leaves xclip to try";

  runner.answer = ProcessOutcome{ProcessEnd::exited, 1, "", ""};
  EXPECT_EQ(set_clipboard_text("x", {std::nullopt, ":0"}, runner).error(),
            "failed to copy to clipboard: xclip exited with status 1");
  // A timeout is reported with the five-second bound.
  runner.answer = ProcessOutcome{ProcessEnd::timed_out, 0, "", ""};
  EXPECT_EQ(set_clipboard_text("x", {std::nullopt, ":0"}, runner).error(),
            "failed to copy to clipboard: xclip did not finish within 5 seconds");
}

TEST(Clipboard, CopyActionOutputsTheText) {
  ContextHolder holder;
  holder.step = make_io_step("copy-clipboard", "");
  // An empty step value falls back to the current output, which is copied and returned untrimmed.
  holder.state.output = "  from input  ";
  std::vector<std::string> copied;
  auto result = action_copy_clipboard(holder.context(), [&](std::string_view text) {
    copied.emplace_back(text);
    return std::expected<void, std::string>{};
  });
  EXPECT_EQ(result.output, "  from input  ");
  EXPECT_EQ(copied, std::vector<std::string>{"  from input  "});
  auto failed = action_copy_clipboard(holder.context(), [](std::string_view) {
    return std::expected<void, std::string>(std::unexpect, "failed to copy to clipboard: no");
  });
  // The helper's failure message passes through unchanged as the step's message.
  EXPECT_EQ(failed.message, "failed to copy to clipboard: no");
}

// A private X server for the round trip, on a display nobody uses.
class XvfbClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::access("/usr/bin/xclip", X_OK) != 0) {
      GTEST_SKIP() << "Xvfb or xclip is not installed";
    }
    // Xvfb picks a free display itself and writes its number to fd 3, so
    // that tests running side by side never share a server.
    int ready[2];
    // O_CLOEXEC keeps both ends out of Xvfb except the copy that dup2 puts on fd 3, which does not
    // carry the flag.
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-nolisten",
                                     "tcp",  "-screen",    "0", "640x480x24"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Xvfb's standard streams go to /dev/null, so it neither reads the test's input nor writes
    // into its output.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, "/usr/bin/Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    std::string number;
    if (spawned == 0) {
      pid_ = pid;
      for (;;) {
        pollfd pfd{ready[0], POLLIN, 0};
        // Each byte may take up to ten seconds. A timeout, end of file or newline ends the display
        // number.
        if (::poll(&pfd, 1, 10'000) <= 0) break;
        char c = 0;
        if (::read(ready[0], &c, 1) != 1 || c == '\n') break;
        number.push_back(c);
      }
    }
    ::close(ready[0]);
    // No number means no usable server, so TearDown kills and reaps any started process before the
    // pid is cleared and the test is skipped.
    if (number.empty()) {
      TearDown();
      pid_ = -1;
    } else {
      display_ = ":" + number;
    }
    if (pid_ < 0) GTEST_SKIP() << "Xvfb could not be started";
    display_env_.emplace("DISPLAY", display_);
    // Removing WAYLAND_DISPLAY makes `set_clipboard_text` pick xclip on this private display.
    wayland_env_.emplace("WAYLAND_DISPLAY", std::nullopt);
  }
  void TearDown() override {
    wayland_env_.reset();
    // The environment is restored before the server is stopped, and waitpid reaps the server so no
    // zombie stays.
    display_env_.reset();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Reads the clipboard back through xclip with a five-second bound. "<failed>" marks a runner
  // failure, so it cannot match the texts these tests expect.
  std::string clipboard() {
    ProcessSpec spec;
    spec.argv = {"xclip", "-selection", "clipboard", "-o"};
    spec.out = ChildStream::pipe;
    spec.err = ChildStream::null_device;
    spec.time_limit = std::chrono::seconds(5);
    auto outcome = system_process_runner().run(spec);
    return outcome ? outcome->out : "<failed>";
  }

  pid_t pid_ = -1;
  std::string display_;
  std::optional<ScopedEnv> display_env_, wayland_env_;
};

TEST_F(XvfbClipboard, RoundTrip) {
  // Non-ASCII bytes, shell syntax, a tab, a newline and a trailing space must all survive the
  // round trip.
  const std::string text = "caf\xc3\xa9 $(echo no) `id`\n\ttwo lines ";
  ASSERT_TRUE(set_clipboard_text(text).has_value());
  EXPECT_EQ(clipboard(), text);

  RuntimeState state;
  auto result =
      execute_step(make_io_step("copy-clipboard", "via the step"), state, {}, "/vault", 0);
  ASSERT_EQ(result.status, StepStatus::ok) << result.message.value_or("");
  EXPECT_EQ(clipboard(), "via the step");

  // An empty text is copied too and reads back empty.
  ASSERT_TRUE(set_clipboard_text("").has_value());
  EXPECT_EQ(clipboard(), "");
}

}  // namespace
}  // namespace quarvel
