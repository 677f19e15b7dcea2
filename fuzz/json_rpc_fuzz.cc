// The MCP server's input lines: the JSON-RPC request decoder, then the whole
// line answer (dispatch and every tool) over an in-memory vault. Whatever a
// line holds, the reply is one line of valid JSON-RPC and never an internal
// error. No step is run: the fake engine only reports each step skipped.
#include <string>
#include <vector>

#include "base/unicode.h"
#include "fuzz_check.h"
#include "mcp/dispatch.h"
#include "mcp/json_rpc.h"
#include "mcp/tools.h"

using namespace quarvel;

namespace {

// One text step with one param, so tools that read a shortcut find a value with a token and a
// params map.
Shortcut sample_shortcut(std::string id, std::string name, std::string category) {
  Shortcut s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.icon = "command";
  s.color = "blue";
  s.category = std::move(category);
  ShortcutStep step;
  step.id = "step-1";
  step.type = "text";
  step.title = "Text";
  step.value = "hello {input}";
  step.params = {{"k", "v"}};
  s.steps.push_back(step);
  s.actions_count = 1;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line = fuzz::as_text(data, size);

  auto request = mcp::decode_request(line);
  // A rejected line must still report where it failed, with a line or a column above zero.
  if (!request) FUZZ_CHECK(request.error().column > 0 || request.error().line > 0);

  // The decoder is checked first, so it is fuzzed on invalid UTF-8 as well before this early
  // return.
  if (!unicode::is_valid_utf8(line)) return 0;  // the serving loop never answers such a line

  // A fresh in-memory vault for each input. save_shortcuts replaces it, so tools that write in the
  // read-write pass are seen by later loads within that same pass.
  std::vector<Shortcut> vault = {sample_shortcut("shortcut-1", "First", "Starter Shortcuts"),
                                 sample_shortcut("shortcut-2", "Second", "Work")};
  mcp::ToolServices services;
  services.vault_dir = [] { return std::filesystem::path("/nonexistent/quarvel-fuzz-vault"); };
  services.load_shortcuts = [&](const std::filesystem::path&) { return vault; };
  services.save_shortcuts = [&](const std::filesystem::path&, const std::vector<Shortcut>& list)
      -> std::expected<void, std::string> {
    vault = list;
    return {};
  };
  // Success is an empty shared_ptr; the vault is a local vector, so there is nothing to lock.
  services.lock_vault = [](const std::filesystem::path&) -> std::expected<std::shared_ptr<void>, std::string> {
    return std::shared_ptr<void>();
  };
  services.list_folders = [](const std::filesystem::path&) { return std::vector<std::string>{"Work"}; };
  // The only secure variable holds a marker string, and the check below accepts it in a reply only
  // when the line itself contained it.
  services.load_secure_variables = [] { return json::StringMap{{"API_KEY", "canary-secret-3f9a"}}; };
  services.run_shortcut = [](const Shortcut& shortcut, const std::vector<Shortcut>&,
                             const std::filesystem::path&, const json::StringMap&) {
    std::vector<StepResult> results;
    for (const ShortcutStep& step : shortcut.steps) results.push_back(step_result_skipped(step));
    return results;
  };
  // A fixed clock, so replies that include the time come out the same for the same input.
  services.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); };

  // Each line is answered twice, first without write permission and then with it, against the same
  // vault.
  for (bool read_write : {false, true}) {
    auto reply = mcp::answer_line(line, read_write, [&](std::string_view name, const json::Value& args) {
      return mcp::call_tool(services, read_write, name, args);
    });
    // An empty result means no reply line is produced, and nothing more is checked.
    if (!reply) continue;
    FUZZ_CHECK(reply->find('\n') == std::string::npos);
    FUZZ_CHECK(reply->find("canary-secret-3f9a") == std::string::npos ||
               line.find("canary-secret-3f9a") != std::string_view::npos);
    auto parsed = json::parse(*reply);
    FUZZ_CHECK(parsed.has_value());
    FUZZ_CHECK(parsed->is_object() && parsed->value("jsonrpc", "") == "2.0");
    // Every reply carries exactly one of result and error.
    FUZZ_CHECK(parsed->contains("result") != parsed->contains("error"));
    if (parsed->contains("error")) {
      FUZZ_CHECK((*parsed)["error"].value("code", 0) != mcp::kInternalError);
    }
  }
  return 0;
}
