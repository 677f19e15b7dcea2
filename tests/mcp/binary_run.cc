/*
 * Starts the program under test as a child process inside a throwaway folder tree. Its standard
 * input, output and error are wired to pipes, and one poll loop drives those pipes until both
 * outputs end or the time bound passes. TempHome creates the temporary root with home, config and
 * data folders and removes it on destruction. run_binary points HOME and the XDG variables at
 * those folders, so a TempHome must outlive every run that uses it. The result holds the collected
 * output, the error text, and an exit status in which death by a signal shows as 128 plus the
 * signal.
 */
#include "binary_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace quarvel::testing {
namespace {

// Adds O_NONBLOCK to the existing flags, so a write into a full pipe returns EAGAIN instead of
// stalling the poll loop.
void set_nonblocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

TempHome::TempHome() {
  // mkdtemp replaces the trailing six X characters in place, which is why a mutable std::string is
  // passed through data().
  std::string pattern = (std::filesystem::temp_directory_path() / "quarvel-mcp-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  for (const char* sub : {"home", "config", "data"})
    std::filesystem::create_directories(root_ / sub);
}

TempHome::~TempHome() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

RunResult run_binary(const TempHome& home, const RunOptions& options) {
  // A child that stops reading must show as a failed write here.
  ::signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps every pipe end out of the executed image; dup2 onto 0, 1 and 2 clears that
  // flag on the copies, so only the standard descriptors survive execve.
  if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  // The child gets only this environment, not the parent's, with PATH inherited or given a
  // fallback.
  std::vector<std::string> env_text = {
      "HOME=" + (home.root() / "home").string(),
      "XDG_CONFIG_HOME=" + (home.root() / "config").string(),
      "XDG_DATA_HOME=" + (home.root() / "data").string(),
      std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
      "LANG=C.UTF-8",
  };
  // The sanitizers' settings of a sanitized build reach the child too.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env_text.push_back(std::string(name) + "=" + value);
  }
  for (const auto& extra : options.env) {
    // The name keeps its '=' so PATH= removes only the PATH entry and not one like PATHX=; an
    // entry without '=' gives npos + 1, which wraps to 0, and the empty prefix then erases every
    // default.
    const std::string name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(env_text, [&](const std::string& e) { return e.starts_with(name); });
    env_text.push_back(extra);
  }
  // envp and argv point into env_text and argv_text, which must stay unchanged until execve; each
  // ends with the null pointer execve needs.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {QUARVEL_BINARY};
  for (const auto& a : options.args) argv_text.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // In the child, SIGPIPE goes back to its default so a write to a closed output kills it with
  // that signal; 127 is the status when execve fails.
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::signal(SIGPIPE, SIG_DFL);
    ::chdir(home.root().c_str());
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // Only the parent's ends remain open; if the parent kept the output write ends, its reads would
  // never see end of file.
  int in_fd = in_pipe[1];
  int out_fd = out_pipe[0];
  int err_fd = err_pipe[0];
  if (options.close_output) {
    ::close(out_fd);
    out_fd = -1;
  }
  set_nonblocking(in_fd);

  RunResult result;
  std::size_t written = 0;
  // Empty input closes standard input at once, so the child reads end of file instead of waiting.
  if (options.input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + options.bound;
  while (out_fd >= 0 || err_fd >= 0) {
    // After a kill, waitpid below reaps the child and the status becomes 128 + 9.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    std::vector<pollfd> fds;
    if (in_fd >= 0) fds.push_back({in_fd, POLLOUT, 0});
    if (out_fd >= 0) fds.push_back({out_fd, POLLIN, 0});
    if (err_fd >= 0) fds.push_back({err_fd, POLLIN, 0});
    // The 200 ms timeout lets the deadline be checked while nothing happens; EINTR just retries.
    if (::poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) break;
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      // Any write error other than EAGAIN, such as EPIPE once the child closed its input, counts
      // all input as sent, so the pipe is closed and no longer polled.
      if (p.fd == in_fd) {
        const ssize_t n =
            ::write(in_fd, options.input.data() + written, options.input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if (n < 0 && errno != EAGAIN) written = options.input.size();
        if (written == options.input.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buffer[65536];
      const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
      // revents can be POLLHUP with no data; the read then returns 0 and that descriptor is
      // closed.
      std::string& sink = p.fd == out_fd ? result.out : result.err;
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(p.fd);
        (p.fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  if (out_fd >= 0) ::close(out_fd);
  if (err_fd >= 0) ::close(err_fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // For example, exit(3) gives 3 and SIGKILL gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace quarvel::testing
