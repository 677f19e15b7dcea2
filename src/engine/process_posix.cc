/*
 * Starts a child with posix_spawnp and wires its standard streams as the spec asks. It then runs
 * one poll loop that feeds the input, drains the output pipes and reaps the child. The loop ends
 * when the child is reaped and both pipes reach end of file. It ends earlier at the deadline, on
 * an over-limit stream, or on a wait, poll or read error. Fd owns each descriptor so every early
 * return closes it, and any kill goes to the child's whole process group.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

#include "engine/process.h"

// Handed to posix_spawnp so the child gets this process's environment.
extern char** environ;

namespace quarvel {
namespace {

using Clock = std::chrono::steady_clock;

// The descriptor closes itself; -1 means none.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  // The self check keeps reset from closing the descriptor it is about to adopt.
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool open() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Each flag is set only after its init succeeds, so an early return between the two inits destroys
// just the file actions.
struct SpawnPlan {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool actions_ready = false;
  bool attr_ready = false;
  SpawnPlan() = default;
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;
  ~SpawnPlan() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attr_ready) posix_spawnattr_destroy(&attr);
  }
};

// Signals a child must not inherit as ignored: a shell pipeline relies on
// SIGPIPE ending a writer, and job-control signals on their defaults.
constexpr std::array kDefaultSignals = {SIGPIPE, SIGINT,  SIGQUIT, SIGTERM, SIGHUP,
                                        SIGCHLD, SIGXFSZ, SIGTTIN, SIGTTOU, SIGTSTP,
                                        SIGALRM, SIGUSR1, SIGUSR2};

// A child killed by SIGKILL (9) gives 137; a status that is neither an exit nor a signal gives
// plain 128.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

// Kills the child's whole group, so that a background job that keeps our
// pipes open ends with it, and reaps the child when it is still ours.
void kill_group(pid_t pid, bool reap) {
  ::kill(-pid, SIGKILL);
  // The negative pid names the group whose id is the child's pid, as the spawn attributes arrange.
  // reap is false when the child is already reaped or waitpid failed; otherwise this blocks,
  // retrying on EINTR, so no zombie is left.
  if (!reap) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

class PosixProcessRunner final : public ProcessRunner {
 public:
  std::expected<ProcessOutcome, ProcessFailure> run(const ProcessSpec& spec) override;
};

std::expected<ProcessOutcome, ProcessFailure> PosixProcessRunner::run(const ProcessSpec& spec) {
  using Stage = ProcessFailure::Stage;
  auto fail = [](Stage stage, int error_number) {
    return std::unexpected(ProcessFailure{stage, error_number});
  };
  // A NUL inside an argument or the folder would silently cut the C string, so such a spec is
  // refused with EINVAL before anything is opened.
  if (spec.argv.empty()) return fail(Stage::start, EINVAL);
  for (const auto& arg : spec.argv) {
    if (arg.find('\0') != std::string::npos) return fail(Stage::start, EINVAL);
  }
  if (spec.working_dir.native().find('\0') != std::string::npos) return fail(Stage::start, EINVAL);

  // Our ends of the streams; the child's ends are closed once it runs.
  Fd in_ours, in_theirs, out_ours, out_theirs, err_ours, err_theirs;
  if (spec.input) {
    // A socket rather than a pipe, so that a child that stops reading makes
    // our write fail with EPIPE instead of raising SIGPIPE in this process.
    int pair[2];
    // With SOCK_CLOEXEC neither end leaks into other spawned children; the dup2 onto the child's
    // standard input yields a descriptor without that flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      return fail(Stage::start, errno);
    }
    // Both ends are owned at once so later failures close them. Our end only writes, so its read
    // side is shut, and it is made nonblocking so a slow reader makes send return EAGAIN instead
    // of stalling the loop.
    in_ours.reset(pair[0]);
    in_theirs.reset(pair[1]);
    ::shutdown(in_ours.get(), SHUT_RD);
    ::fcntl(in_ours.get(), F_SETFL, ::fcntl(in_ours.get(), F_GETFL) | O_NONBLOCK);
  }
  auto make_pipe = [](Fd& ours, Fd& theirs) -> int {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return errno;
    ours.reset(p[0]);
    theirs.reset(p[1]);
    ::fcntl(ours.get(), F_SETFL, ::fcntl(ours.get(), F_GETFL) | O_NONBLOCK);
    return 0;
  };
  if (spec.out == ChildStream::pipe) {
    if (int e = make_pipe(out_ours, out_theirs)) return fail(Stage::start, e);
  }
  if (spec.err == ChildStream::pipe) {
    if (int e = make_pipe(err_ours, err_theirs)) return fail(Stage::start, e);
  }

  SpawnPlan plan;
  if (int e = posix_spawn_file_actions_init(&plan.actions)) return fail(Stage::start, e);
  plan.actions_ready = true;
  if (int e = posix_spawnattr_init(&plan.attr)) return fail(Stage::start, e);
  plan.attr_ready = true;

  auto* fa = &plan.actions;
  int e = 0;
  if (in_theirs.open()) {
    e = posix_spawn_file_actions_adddup2(fa, in_theirs.get(), STDIN_FILENO);
  } else {
    e = posix_spawn_file_actions_addopen(fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (e == 0) {
    if (out_theirs.open()) {
      e = posix_spawn_file_actions_adddup2(fa, out_theirs.get(), STDOUT_FILENO);
    } else {
      // Standard output is never inherited: in the MCP mode it is the
      // protocol channel.
      e = posix_spawn_file_actions_addopen(fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
  }
  // inherit adds no action here, so the child writes straight to our standard error.
  if (e == 0) {
    if (err_theirs.open()) {
      e = posix_spawn_file_actions_adddup2(fa, err_theirs.get(), STDERR_FILENO);
    } else if (spec.err == ChildStream::null_device) {
      e = posix_spawn_file_actions_addopen(fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
  }
  // Descriptors that other code of the process opened without O_CLOEXEC
  // stay ours too.
  if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(fa, STDERR_FILENO + 1);
  if (e == 0 && !spec.working_dir.empty()) {
    e = posix_spawn_file_actions_addchdir_np(fa, spec.working_dir.c_str());
  }
  if (e != 0) return fail(Stage::start, e);

  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : kDefaultSignals) sigaddset(&defaults, sig);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  // Process group 0 makes the child lead a new group with its own pid as id, which kill_group
  // relies on; each attribute takes effect only with its flag set.
  if ((e = posix_spawnattr_setsigdefault(&plan.attr, &defaults)) != 0 ||
      (e = posix_spawnattr_setsigmask(&plan.attr, &empty_mask)) != 0 ||
      (e = posix_spawnattr_setpgroup(&plan.attr, 0)) != 0 ||
      (e = posix_spawnattr_setflags(&plan.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                    POSIX_SPAWN_SETPGROUP)) != 0) {
    return fail(Stage::start, e);
  }

  // The pointers reach into spec.argv, which outlives the spawn; the const_cast only fits the
  // char* const[] parameter, and the trailing nullptr ends the list.
  std::vector<char*> argv;
  argv.reserve(spec.argv.size() + 1);
  for (const auto& arg : spec.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const auto start = Clock::now();
  const auto deadline = start + spec.time_limit;
  pid_t pid = -1;
  if (int spawn_error = ::posix_spawnp(&pid, argv[0], fa, &plan.attr, argv.data(), environ)) {
    return fail(Stage::start, spawn_error);
  }
  // The child's ends must close here: while we still hold a write end, read never returns 0 and
  // the loop could only end at the deadline.
  in_theirs.reset();
  out_theirs.reset();
  err_theirs.reset();
  // Readable once the child has ended, so that its end wakes the poll; on a
  // kernel without it we ask every 50 ms.
  Fd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  ProcessOutcome outcome;
  std::size_t written = 0;
  const std::string* input = spec.input ? &*spec.input : nullptr;
  // Empty input closes our end at once, so the child sees end of input without a POLLOUT round.
  if (input && input->empty()) in_ours.reset();
  bool exited = false;
  int status = 0;
  std::array<char, 65536> buffer{};

  // Reads what is there; false once the stream passed the limit.
  auto drain = [&](Fd& fd, std::string& sink) -> std::expected<bool, int> {
    // Reads until EAGAIN, and checks the limit before appending. At the default 64 MiB, a sink 10
    // bytes short of it plus a 65536-byte read returns false and keeps nothing of that read. End
    // of file closes the Fd, dropping it from later polls.
    for (;;) {
      ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n > 0) {
        if (sink.size() + static_cast<std::size_t>(n) > spec.output_limit) return false;
        sink.append(buffer.data(), static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) {
        fd.reset();
        return true;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      return std::unexpected(errno);
    }
  };

  // Each round reaps if it can, checks whether everything has ended, then the deadline, then polls
  // and serves whatever is ready.
  for (;;) {
    if (!exited) {
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        exited = true;
        // A pidfd stays readable once the child has ended, so it is closed after the reap to keep
        // poll from waking at once every round.
        exit_fd.reset();
      } else if (r < 0 && errno != EINTR) {
        int wait_error = errno;
        kill_group(pid, false);
        return fail(Stage::wait, wait_error);
      }
    }
    // Only the two output pipes hold the loop open; input still unsent does not.
    if (exited && !out_ours.open() && !err_ours.open()) break;

    const auto now = Clock::now();
    if (now >= deadline) {
      // Without killing, the child is left unreaped and whatever was captured so far is returned.
      if (!spec.kill_at_limit) {
        outcome.end = exited ? ProcessEnd::timed_out : ProcessEnd::still_running;
        return outcome;
      }
      kill_group(pid, !exited);
      outcome.end = ProcessEnd::timed_out;
      return outcome;
    }

    std::array<pollfd, 4> fds{};
    nfds_t count = 0;
    auto add = [&](const Fd& fd, short events) {
      if (fd.open()) fds[count++] = pollfd{fd.get(), events, 0};
    };
    add(in_ours, POLLOUT);
    add(out_ours, POLLIN);
    add(err_ours, POLLIN);
    add(exit_fd, POLLIN);
    // The extra millisecond makes up for truncation: 2.7 ms left becomes 2, then 3, so poll does
    // not wake just short of the deadline and spin.
    auto wait_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    // With no pidfd and the child not yet reaped, nothing wakes poll when the child ends, so the
    // wait is capped at 50 ms to retry waitpid.
    bool end_is_seen = exited || exit_fd.open();
    int timeout = static_cast<int>(std::min<long long>(wait_ms, end_is_seen ? wait_ms : 50));
    int ready = ::poll(fds.data(), count, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      int poll_error = errno;
      kill_group(pid, !exited);
      return fail(Stage::read, poll_error);
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (exit_fd.open() && fds[i].fd == exit_fd.get()) continue;  // reaped at the loop's top
      if (in_ours.open() && fds[i].fd == in_ours.get()) {
        ssize_t n =
            ::send(in_ours.get(), input->data() + written, input->size() - written, MSG_NOSIGNAL);
        if (n > 0) written += static_cast<std::size_t>(n);
        // A child that stops reading has what it wanted.
        if (written == input->size() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          in_ours.reset();
        }
        continue;
      }
      Fd& fd = (out_ours.open() && fds[i].fd == out_ours.get()) ? out_ours : err_ours;
      std::string& sink = (&fd == &out_ours) ? outcome.out : outcome.err;
      auto drained = drain(fd, sink);
      if (!drained) {
        kill_group(pid, !exited);
        return fail(Stage::read, drained.error());
      }
      if (!*drained) {
        kill_group(pid, !exited);
        outcome.end = ProcessEnd::output_too_large;
        return outcome;
      }
    }
  }
  outcome.end = ProcessEnd::exited;
  outcome.exit_code = exit_code_of(status);
  return outcome;
}

}  // namespace

ProcessRunner& system_process_runner() {
  static PosixProcessRunner runner;
  return runner;
}

}  // namespace quarvel
