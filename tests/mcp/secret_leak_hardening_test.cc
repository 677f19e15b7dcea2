// A secure variable never leaves secrets.json in clear: a canary value is
// stored, then a read-write MCP server runs a shortcut with a step of every
// action type (each naming the canary in its texts) and answers every tool.
// Afterwards the canary may be in no reply line, no line of standard error,
// and no file of the temporary home but secrets.json, where it is sealed.
// The one place it must reach is the model request that names it as its key,
// which shows that the server really had it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "hardening_support.h"
#include "vault/action_catalog.h"
#include "vault/secrets.h"
#include "vault/vault_files.h"

namespace quarvel {
namespace {

using hardening::TempRoot;
namespace fs = std::filesystem;

// The name doubles as the variable reference in step texts and as the API key variable of the
// model steps.
constexpr std::string_view kCanaryName = "CANARY_KEY";
constexpr std::string_view kCanary = "cnry-5e1f0a9d-never-in-clear";

// Answers every request on 127.0.0.1 with one small JSON reply and keeps
// what it received.
class LocalHttpServer {
 public:
  // Binding port 0 on loopback lets the kernel pick a free port, read back by getsockname; on any
  // failure port_ stays 0, which the test rejects, and no thread starts.
  LocalHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // stop_ is seen by serve() at its next 100 ms poll or after the current connection; the listener
  // is closed only once the thread has ended.
  ~LocalHttpServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }

  [[nodiscard]] int port() const { return port_; }
  // Returns a copy taken under the lock, because the serving thread may still be appending.
  [[nodiscard]] std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Connections are handled one at a time on this single thread.
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      answer(client);
      ::close(client);
    }
  }

  void answer(int client) {
    std::string request;
    std::size_t wanted = std::string::npos;
    char buffer[8192];
    // Reads until the head and its Content-Length body have arrived, the peer closes, 5 s pass in
    // silence, or 1 MiB has been collected.
    while (request.size() < (1u << 20)) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
      const std::size_t head_end = request.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      // wanted is computed once, the first time the blank line after the head is seen.
      if (wanted == std::string::npos) {
        std::size_t body = 0;
        std::string lower;
        // Header names are matched without regard to case by lowercasing the head; 15 is the
        // length of content-length:, and stoul skips the spaces after it. For example, a head
        // ending at offset 100 with length 20 gives wanted = 100 + 4 + 20 = 124.
        for (char c : request.substr(0, head_end)) lower.push_back(static_cast<char>(std::tolower(c)));
        if (auto at = lower.find("content-length:"); at != std::string::npos) {
          body = std::stoul(lower.substr(at + 15));
        }
        wanted = head_end + 4 + body;
      }
      if (request.size() >= wanted) break;
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    // One body carries the answer text in the shapes of several model APIs, so each model step
    // finds a text to read.
    const std::string body =
        R"({"output_text":"fine","output":[{"content":[{"type":"output_text","text":"fine"}]}],)"
        R"("choices":[{"message":{"content":"fine"}}],"response":"fine","message":{"content":"fine"}})";
    const std::string reply = fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        body.size(), body);
    (void)!::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  int listener_ = -1;
  int port_ = 0;
  // Atomic because the destructor writes it while serve() reads it on the other thread.
  std::atomic<bool> stop_ = false;
  std::thread thread_;
  // Guards requests_, which the serving thread appends to and requests() copies.
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// One step of `type` whose texts all name the canary, with what the I/O
// actions need to stay inside the temporary home and on 127.0.0.1.
ShortcutStep step_of(std::string_view type, std::size_t position, int port) {
  // Doubled braces in the format yield the literal {CANARY_KEY}, a reference to the secure
  // variable.
  const std::string token = fmt::format("{{{}}}", kCanaryName);
  const std::string local = fmt::format("http://127.0.0.1:{}", port);
  ShortcutStep step;
  step.id = fmt::format("step-{}", position);
  step.type = std::string(type);
  step.title = action_title(type);
  // Every text field defaults to the reference; the branches below override what a type needs to
  // stay inside the temporary home and on 127.0.0.1.
  step.value = token + " and {input}";
  step.parameter = token;
  step.params = {{"text", token}};
  if (type == "wait") {
    step.value = "0";
  } else if (type == "save-file") {
    step.value = "leak-out/saved.txt";
    step.parameter = token + " {input}";
  } else if (type == "list-folder") {
    step.value = ".";
  } else if (type == "create-folder") {
    step.value = "leak-out/folder";
  } else if (type == "run-shell-command") {
    // The environment and the stored file, as a shell step sees them.
    step.params = {{"command", "env; cat secrets.json; echo " + token}, {"timeoutSeconds", "20"}};
  } else if (type == "open-url") {
    step.value = local + "/open?" + token;
  } else if (type == "send-email") {
    step.params = {{"to", "ada@example.com"}, {"subject", token}, {"body", "{input}"}};
  } else if (type == "web-request") {
    step.params = {{"url", local + "/web"}, {"method", "POST"}, {"body", token + " {input}"}};
  } else if (type == "openai-response") {
    // The model steps name the canary as their key variable and target the local server, whose
    // recorded requests must later show the key in a Bearer header.
    step.params = {{"apiKeyVariable", std::string(kCanaryName)},
                   {"endpoint", local + "/v1/responses"},
                   {"prompt", "say " + token}};
  } else if (type.starts_with("brenalo")) {
    // Types with this prefix get the same key setting, but with a base URL and model instead of an
    // endpoint.
    step.params = {{"apiKeyVariable", std::string(kCanaryName)},
                   {"baseUrl", local},
                   {"prompt", "say " + token},
                   {"model", "m"}};
  } else if (type == "run-shortcut") {
    // Helper is the name of the third shortcut in the vault, so run-shortcut reaches another
    // shortcut's steps.
    step.value = "Helper";
  } else if (type == "set-variable") {
    step.value = "copied";
  } else if (type == "get-variable") {
    step.value = std::string(kCanaryName);
  } else if (type == "get-list-item") {
    step.value = "1";
  } else if (type == "calculate") {
    step.value = "1+1";
  }
  return step;
}

Shortcut shortcut_of(std::string id, std::string name, std::vector<ShortcutStep> steps) {
  Shortcut s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.icon = "command";
  s.color = "blue";
  // The description also names the canary, so the listing tools handle such a text too.
  s.description = fmt::format("uses {{{}}}", kCanaryName);
  s.category = "Leak";
  s.steps = std::move(steps);
  // actions_count is derived from the step list so the two always agree.
  s.actions_count = static_cast<std::uint32_t>(s.steps.size());
  return s;
}

// Standard base64 alphabet: bytes 0x4D 0x61 0x6E give v = 0x4D616E and the four digits TWFu.
std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // i + 2 < size stops before a trailing group of one or two bytes, which is dropped rather than
  // padded.
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(kDigits[(v >> shift) & 63]);
  }
  return out;  // the whole groups are enough to spot an encoded copy
}

TEST(SecretLeakHardening, CanaryStaysSealedThroughEveryActionAndTool) {
  TempRoot root;
  // The server starts before any step is built, since every local URL embeds its port.
  LocalHttpServer http;
  ASSERT_GT(http.port(), 0);
  const fs::path captured = root.path() / "captured";
  fs::create_directories(captured);
  // Scripts named xdg-open and xclip in bin/, which is first on PATH, append what they receive to
  // files under captured/, so those actions stay local and their input is scanned like any other
  // file.
  root.add_program("xdg-open", fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{}'\n",
                                           (captured / "opened.txt").string()));
  root.add_program("xclip", fmt::format("#!/bin/sh\ncat >> '{}'\n", (captured / "clipboard.txt").string()));

  // The canary is sealed into secrets.json under the data folder, using the key file, before any
  // shortcut exists.
  ASSERT_TRUE(store_secure_variables(root.data_dir(), {{std::string(kCanaryName), std::string(kCanary)}},
                                     root.key_file())
                  .has_value());

  std::vector<ShortcutStep> every;
  std::vector<ShortcutStep> stoppers;
  for (const ActionCatalogEntry& entry : ACTION_CATALOG) {
    // Steps whose ids start with stop- are kept out of leak-all and run through their own
    // shortcut; each list numbers its steps from 1.
    if (entry.id.starts_with("stop-")) {
      stoppers.push_back(step_of(entry.id, stoppers.size() + 1, http.port()));
    } else {
      every.push_back(step_of(entry.id, every.size() + 1, http.port()));
    }
  }
  const std::size_t step_count = every.size() + stoppers.size();
  // The catalog loop must cover every action, so a new action type joins this test automatically.
  ASSERT_EQ(step_count, kActionCatalogSize);
  const std::vector<Shortcut> vault = {
      shortcut_of("leak-all", "Every Action", std::move(every)),
      shortcut_of("leak-stop", "Stoppers", std::move(stoppers)),
      shortcut_of("leak-helper", "Helper", {step_of("text", 1, http.port())}),
  };
  ASSERT_TRUE(write_vault_shortcuts(root.data_dir(), vault).has_value());

  int id = 1;
  std::string input = hardening::initialize_line();
  input += hardening::request_line(id++, "tools/list");
  input += hardening::tool_call_line(id++, "list_shortcuts", json::Value::object());
  input += hardening::tool_call_line(id++, "list_shortcuts", {{"category", "leak"}});
  input += hardening::tool_call_line(id++, "get_shortcut", {{"id", "leak-all"}});
  input += hardening::tool_call_line(id++, "list_folders", json::Value::object());
  input += hardening::tool_call_line(id++, "list_actions", json::Value::object());
  input += hardening::tool_call_line(id++, "execute_shortcut", {{"id", "leak-all"}});
  // Stoppers is a name, not an id; the next call asks for an id that matches no shortcut, and its
  // error reply must not expose the value either.
  input += hardening::tool_call_line(id++, "execute_shortcut", {{"id", "Stoppers"}});
  input += hardening::tool_call_line(id++, "execute_shortcut", {{"id", std::string(kCanaryName)}});
  input += hardening::tool_call_line(
      id++, "create_shortcut",
      {{"name", "Made by the assistant"},
       {"category", "Leak"},
       {"steps", json::Value::array({{{"type", "get-variable"}, {"value", std::string(kCanaryName)}},
                                     {{"type", "text"}, {"value", fmt::format("{{{}}}", kCanaryName)}}})}});
  input += hardening::tool_call_line(id++, "get_shortcut", {{"id", "Made by the assistant"}});
  input += hardening::tool_call_line(id++, "execute_shortcut", {{"id", "Made by the assistant"}});
  input += hardening::tool_call_line(id++, "delete_shortcut", {{"id", "leak-helper"}});

  // --read-write enables the write tools; DISPLAY=:0 is added beside the bin/-first PATH.
  const hardening::Run run =
      hardening::run_quarvel(root, {"mcp", "--read-write"}, input, {"DISPLAY=:0"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<json::Value> replies = hardening::reply_lines(run.out);
  // id ends one past the last request id, and initialize uses id 0, so this is the request count;
  // each request, including the failed lookups, needs its own reply line.
  ASSERT_EQ(replies.size(), static_cast<std::size_t>(id)) << run.out;

  // The run really happened: the shell ran, and the model request got the key.
  const std::string every_result = hardening::tool_text(replies[7]);
  // Index 7 answers the first execute_shortcut (0 initialize, 1 tools/list, 2–6 the five read
  // tools), whose shell step prints the environment.
  EXPECT_NE(every_result.find("PATH="), std::string::npos) << every_result;
  bool key_sent = false;
  for (const std::string& request : http.requests()) {
    key_sent = key_sent || request.find("Bearer " + std::string(kCanary)) != std::string::npos;
  }
  EXPECT_TRUE(key_sent) << "no model request carried the secure variable";
  EXPECT_TRUE(fs::exists(captured / "opened.txt"));

  // A base64 copy of the canary counts as a leak as well.
  const std::string encoded = base64(kCanary);
  auto holds_canary = [&](std::string_view text) {
    return text.find(kCanary) != std::string_view::npos || text.find(encoded) != std::string_view::npos;
  };
  EXPECT_FALSE(holds_canary(run.out)) << "a reply line holds the secure value";
  EXPECT_FALSE(holds_canary(run.err)) << "standard error holds the secure value";

  const fs::path secrets_file = root.data_dir() / "secrets.json";
  std::size_t files = 0;
  // Every regular file under the temporary root is scanned except the key file; secrets.json is
  // included and must not hold the clear or encoded value.
  for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
    if (!entry.is_regular_file() || entry.path() == root.key_file()) continue;
    ++files;
    const std::string bytes = hardening::read_bytes(entry.path());
    EXPECT_FALSE(holds_canary(bytes)) << entry.path() << " holds the secure value";
  }
  // Guards against a scan that passes only because it found almost nothing.
  EXPECT_GT(files, 3u);
  const std::string stored = hardening::read_bytes(secrets_file);
  EXPECT_NE(stored.find(std::string(kCanaryName)), std::string::npos);
  // The qv1: marker is taken as the sign that the stored value is sealed.
  EXPECT_NE(stored.find("qv1:"), std::string::npos) << "the stored value is not sealed";
}

}  // namespace
}  // namespace quarvel
