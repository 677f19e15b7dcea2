// The MCP server as a client feels it, through the real binary over pipes:
// process start to the initialize reply, and list_shortcuts round trips on
// vaults of 100 and 1,000 shortcuts. Each benchmark reports its median and
// 99th percentile in milliseconds.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "vault/shortcut.h"
#include "vault/vault_files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// When QUARVEL_BINARY is set, its value is used as the program path with no check that a file is
// there. Otherwise the path comes from /proc/self/exe, the benchmark's own executable, which is
// Linux-specific.
fs::path binary_path() {
  if (const char* given = std::getenv("QUARVEL_BINARY")) return given;
  // The benchmark sits in <build>/bench/, the program in <build>/.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "quarvel";
}

// A throwaway directory tree with a unique name under the system temp directory, deleted with its
// contents when the object goes away. Server passes its home, config and data folders to the child
// as HOME, XDG_CONFIG_HOME and XDG_DATA_HOME.
struct TempHome {
  fs::path root;
  TempHome() {
    std::string pattern = (fs::temp_directory_path() / "quarvel-bench-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so pattern must be a mutable buffer, and root
    // is read from it only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    root = pattern;
    for (const char* sub : {"home", "config/quarvel", "data"}) fs::create_directories(root / sub);
  }
  ~TempHome() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  // The folder fill_vault writes into; it lies inside the directory given to the server as
  // XDG_CONFIG_HOME.
  [[nodiscard]] fs::path vault() const { return root / "config" / "quarvel"; }
};

// One running `quarvel mcp` with pipes on its standard input and output.
class Server {
 public:
  // The in pipe carries requests to the child's standard input and out carries replies back from
  // its standard output; stderr is inherited from the benchmark. With O_CLOEXEC, the four original
  // pipe ends close at exec.
  explicit Server(const TempHome& home) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A descriptor made by dup2 does not keep close-on-exec, so descriptors 0 and 1 survive into
    // the child while the original ends do not.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child gets only this environment: homes inside the TempHome and a fixed PATH, so the
    // caller's own variables are not passed on.
    std::vector<std::string> env = {"HOME=" + (home.root / "home").string(),
                                    "XDG_CONFIG_HOME=" + (home.root / "config").string(),
                                    "XDG_DATA_HOME=" + (home.root / "data").string(),
                                    "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    // envp points into env's strings, so env must stay alive until posix_spawn has returned.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string program = binary_path().string();
    std::string mcp = "mcp";
    // argv is the program path followed by "mcp"; the const_cast only fits posix_spawn's char*
    // parameter type.
    char* argv[] = {const_cast<char*>(program.c_str()), mcp.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
      throw std::runtime_error("cannot start " + program);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // Having closed the child's ends, the parent holds only the request write end and the reply
    // read end, so a read on from_ returns end of file once the child exits instead of waiting.
    to_ = in[1];
    from_ = out[0];
  }
  // Closing to_ gives the server end of file on its input, and waitpid then waits for the child to
  // exit and reaps it.
  ~Server() {
    ::close(to_);
    ::close(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  // Sends one request line and reads its reply line.
  std::string ask(const std::string& line) {
    // write may accept only part of the line, so the loop moves past what was taken until
    // everything, newline included, is sent; a zero or failed write throws.
    std::string_view rest(line);
    while (!rest.empty()) {
      const ssize_t n = ::write(to_, rest.data(), rest.size());
      if (n <= 0) throw std::runtime_error("write");
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    std::string reply;
    while (true) {
      // Replies are framed by newlines, and bytes past the first newline stay in pending_ for the
      // next ask, so a read that brings two lines loses neither.
      if (auto feed = pending_.find('\n'); feed != std::string::npos) {
        reply = pending_.substr(0, feed + 1);
        pending_.erase(0, feed + 1);
        return reply;
      }
      // A reply longer than 64 KiB comes in over several reads and is joined in pending_ until its
      // newline shows up.
      char buffer[1 << 16];
      const ssize_t n = ::read(from_, buffer, sizeof buffer);
      // Zero means the server closed its output, usually because it exited; a negative value is a
      // read error. Both throw.
      if (n <= 0) throw std::runtime_error("server closed its output");
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  // Bytes already read but not yet returned; they carry over between ask calls.
  std::string pending_;
};

// One JSON-RPC object per line; ask sends the string as it is, so the trailing newline must be
// part of the constant.
const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
    "\n";
const std::string kListShortcuts =
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_shortcuts","arguments":{}}})"
    "\n";

// Writes count shortcuts with three steps each, all under unique ids; categories cycle through ten
// folders, so shortcut 23 lands in "Folder 3". A failed write throws the writer's message.
void fill_vault(const fs::path& vault, int count) {
  std::vector<quarvel::Shortcut> shortcuts;
  for (int i = 0; i < count; ++i) {
    quarvel::Shortcut s;
    s.id = "bench-" + std::to_string(i);
    s.name = "Benchmark shortcut " + std::to_string(i);
    s.icon = "command";
    s.color = "blue";
    s.description = "Joins a greeting and shouts it";
    s.category = "Folder " + std::to_string(i % 10);
    s.steps = {{"step-1", "text", "Text", "hello {name}", std::nullopt, {}},
               {"step-2", "change-case", "Change Case", "{input}", "Uppercase", {}},
               {"step-3",
                "web-request",
                "Web Request",
                "",
                std::nullopt,
                {{"url", "http://127.0.0.1:9/x"}, {"method", "GET"}}}};
    s.actions_count = static_cast<std::uint32_t>(s.steps.size());
    shortcuts.push_back(std::move(s));
  }
  if (auto written = quarvel::write_vault_shortcuts(vault, shortcuts); !written) {
    throw std::runtime_error(written.error());
  }
}

// Sorts the samples and takes index floor(q times n), clamped to the last one. With 300 samples,
// the median is index 150 and p99 is index 297; with 100, p99 is index 99, the maximum.
void report(benchmark::State& state, std::vector<double>& millis) {
  // Needed because millis.size() - 1 would wrap around on an empty vector.
  if (millis.empty()) return;
  std::sort(millis.begin(), millis.end());
  auto at = [&](double q) {
    return millis[std::min(millis.size() - 1, static_cast<std::size_t>(q * millis.size()))];
  };
  state.counters["median_ms"] = at(0.5);
  state.counters["p99_ms"] = at(0.99);
}

void BM_StartToInitializeReply(benchmark::State& state) {
  // With SIGPIPE ignored, writing to a server that has already exited returns an error, which ask
  // turns into an exception, instead of the signal ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // One empty TempHome serves all 200 starts.
  TempHome home;
  std::vector<double> millis;
  for (auto _ : state) {
    const auto start = Clock::now();
    Server server(home);
    benchmark::DoNotOptimize(server.ask(kInitialize));
    // The time is taken before server leaves scope, so closing the pipes and waiting for the exit
    // are not measured. UseManualTime reports this figure in place of the loop's own timing.
    const std::chrono::duration<double> took = Clock::now() - start;
    state.SetIterationTime(took.count());
    millis.push_back(took.count() * 1e3);
  }
  report(state, millis);
}
BENCHMARK(BM_StartToInitializeReply)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

// A single server is started and handshaken outside the loop, so each sample covers only one
// list_shortcuts round trip.
void BM_ListShortcuts(benchmark::State& state) {
  std::signal(SIGPIPE, SIG_IGN);
  TempHome home;
  // The vault is written before the server starts.
  fill_vault(home.vault(), static_cast<int>(state.range(0)));
  Server server(home);
  // The initialize reply is read and dropped here, so the first timed ask gets the list reply and
  // not this one.
  server.ask(kInitialize);
  std::vector<double> millis;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(server.ask(kListShortcuts));
    const std::chrono::duration<double> took = Clock::now() - start;
    state.SetIterationTime(took.count());
    millis.push_back(took.count() * 1e3);
  }
  report(state, millis);
}
BENCHMARK(BM_ListShortcuts)
    ->Arg(100)
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// Registered separately because the larger vault uses a different fixed iteration count, 100
// instead of 300.
BENCHMARK(BM_ListShortcuts)
    ->Arg(1000)
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
