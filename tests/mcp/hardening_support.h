// Real processes for the hardening tests: a temporary home, the quarvel
// binary run over pipes with a chosen environment, and JSON-RPC lines.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace quarvel::hardening {

namespace fs = std::filesystem;

/// A temporary folder with home/, config/, data/ and bin/ beneath it, removed
/// when the object goes away.
class TempRoot {
 public:
  TempRoot() {
    std::string pattern = (fs::temp_directory_path() / "quarvel-hardening-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    for (const char* sub : {"home", "config", "data", "bin"}) fs::create_directories(path_ / sub);
  }
  ~TempRoot() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  [[nodiscard]] const fs::path& path() const { return path_; }
  /// The program's data folder, and its vault while settings.json names none.
  [[nodiscard]] fs::path data_dir() const { return path_ / "config" / "quarvel"; }
  [[nodiscard]] fs::path key_file() const { return path_ / "data" / "quarvel" / "secret.key"; }

  /// A program in bin/, which comes first on the server's PATH.
  void add_program(const std::string& name, const std::string& script) const {
    const fs::path file = path_ / "bin" / name;
    std::ofstream(file) << script;
    fs::permissions(file, fs::perms::owner_all);
  }

 private:
  fs::path path_;
};

struct Run {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal
};

/// Runs quarvel with `args`, feeding `input` and reading both outputs to their
/// end; killed after `bound`. The environment holds only the temporary home,
/// PATH (bin/ first), LANG and `extra_env`.
inline Run run_quarvel(const TempRoot& root, const std::vector<std::string>& args, const std::string& input,
                       const std::vector<std::string>& extra_env = {},
                       std::chrono::seconds bound = std::chrono::seconds(120)) {
  ::signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    return {};
  }
  std::vector<std::string> env = {
      "HOME=" + (root.path() / "home").string(),
      "XDG_CONFIG_HOME=" + (root.path() / "config").string(),
      "XDG_DATA_HOME=" + (root.path() / "data").string(),
      "PATH=" + (root.path() / "bin").string() + ":/usr/local/bin:/usr/bin:/bin",
      "LANG=C.UTF-8",
  };
  // The sanitizers' settings of a sanitized build reach the child too.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {QUARVEL_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::signal(SIGPIPE, SIG_DFL);
    if (::chdir(root.path().c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  int in_fd = in_pipe[1], out_fd = out_pipe[0], err_fd = err_pipe[0];
  ::fcntl(in_fd, F_SETFL, ::fcntl(in_fd, F_GETFL) | O_NONBLOCK);
  std::size_t written = 0;
  if (input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  Run run;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (out_fd >= 0 || err_fd >= 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    std::vector<pollfd> fds;
    if (in_fd >= 0) fds.push_back({in_fd, POLLOUT, 0});
    if (out_fd >= 0) fds.push_back({out_fd, POLLIN, 0});
    if (err_fd >= 0) fds.push_back({err_fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) break;
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in_fd) {
        const ssize_t n = ::write(in_fd, input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if ((n < 0 && errno != EAGAIN) || written == input.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buffer[65536];
      const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
      if (n > 0) {
        (p.fd == out_fd ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(p.fd);
        (p.fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  for (int fd : {in_fd, out_fd, err_fd}) {
    if (fd >= 0) ::close(fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

/// One request line with its line feed.
inline std::string request_line(int id, std::string_view method, json::Value params = nullptr) {
  json::Value request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", std::string(method)}};
  if (!params.is_null()) request["params"] = std::move(params);
  return json::to_compact(request) + "\n";
}

inline std::string tool_call_line(int id, std::string_view tool, json::Value arguments) {
  return request_line(id, "tools/call", {{"name", std::string(tool)}, {"arguments", std::move(arguments)}});
}

inline std::string initialize_line() {
  return request_line(0, "initialize",
                      {{"protocolVersion", "2024-11-05"},
                       {"capabilities", json::Value::object()},
                       {"clientInfo", {{"name", "hardening"}, {"version", "1"}}}});
}

/// The reply lines of a run, parsed; a line that is not JSON fails the caller's check.
inline std::vector<json::Value> reply_lines(const std::string& out) {
  std::vector<json::Value> replies;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    auto value = json::parse(std::string_view(out).substr(start, end - start));
    replies.push_back(value ? std::move(*value) : json::Value("not json"));
    start = end + 1;
  }
  return replies;
}

/// The text of a tools/call reply, or "" when it has none.
inline std::string tool_text(const json::Value& reply) {
  if (!reply.is_object() || !reply.contains("result")) return "";
  const json::Value& content = reply["result"].value("content", json::Value::array());
  if (!content.is_array() || content.empty() || !content[0].contains("text")) return "";
  return content[0]["text"].get<std::string>();
}

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace quarvel::hardening
