// Real processes for the hardening tests: a temporary home, the quarvel
// binary run over pipes with a chosen environment, and JSON-RPC lines.
#pragma once


#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "binary_run.h"

namespace quarvel::hardening {

namespace fs = std::filesystem;

/// A temporary home (home/, config/, data/) with a bin/ folder that comes
/// first on the server's PATH.
class TempRoot : public testing::TempHome {
 public:
  TempRoot() { fs::create_directories(root() / "bin"); }

  [[nodiscard]] const fs::path& path() const { return root(); }
  [[nodiscard]] fs::path key_file() const { return root() / "data" / "quarvel" / "secret.key"; }

  /// A program in bin/.
  void add_program(const std::string& name, const std::string& script) const {
    const fs::path file = root() / "bin" / name;
    std::ofstream(file) << script;
    fs::permissions(file, fs::perms::owner_all);
  }
};

using Run = testing::RunResult;

/// Runs quarvel with `args`, feeding `input` and reading both outputs to their
/// end; killed after `bound`. PATH holds bin/ first and the system folders.
inline Run run_quarvel(const TempRoot& root, const std::vector<std::string>& args, const std::string& input,
                       const std::vector<std::string>& extra_env = {},
                       std::chrono::seconds bound = std::chrono::seconds(120)) {
  testing::RunOptions options;
  options.args = args;
  options.input = input;
  options.env = {"PATH=" + (root.path() / "bin").string() + ":/usr/local/bin:/usr/bin:/bin"};
  options.env.insert(options.env.end(), extra_env.begin(), extra_env.end());
  options.bound = bound;
  return testing::run_binary(root, options);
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
