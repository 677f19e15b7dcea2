/*
 * Answers one line of JSON-RPC for the MCP server. answer_line trims the line, skips blank lines
 * and requests without an id, and passes decoded requests to dispatch_request, whose result
 * write_reply turns into the reply text. dispatch_request answers initialize, ping, tools/list and
 * tools/call, sends tools/call through the ToolCaller, and reports any other method as not found.
 * Exceptions thrown while handling a line become internal-error replies.
 */
#include "mcp/dispatch.h"

#include <exception>
#include <utility>

#include "base/unicode.h"
#include "mcp/tool_table.h"

namespace quarvel::mcp {
namespace {

using json::Value;

Value initialize_result() {
  Value capabilities = Value::object();
  capabilities["tools"] = Value::object();
  Value server_info = Value::object();
  server_info["name"] = "quarvel-mcp";
  server_info["version"] = "0.1.0";
  Value result = Value::object();
  result["protocolVersion"] = "2024-11-05";
  result["capabilities"] = std::move(capabilities);
  result["serverInfo"] = std::move(server_info);
  return result;
}

HandlerResult call_tool_request(const std::optional<Value>& params, const ToolCaller& call_tool) {
  if (!params) return std::unexpected(JsonRpcError{kInvalidParams, "Missing params"});
  // Params that are not an object get the same missing-name error as params without a string
  // "name".
  if (!params->is_object()) {
    return std::unexpected(JsonRpcError{kInvalidParams, "Missing 'name' in tools/call params"});
  }
  auto name = params->find("name");
  if (name == params->end() || !name->is_string()) {
    return std::unexpected(JsonRpcError{kInvalidParams, "Missing 'name' in tools/call params"});
  }
  const auto& tool_name = name->get_ref<const std::string&>();
  auto arguments = params->find("arguments");
  const Value empty = Value::object();
  // Absent arguments are passed as an empty object; an outcome holding no value is reported as an
  // unknown tool.
  auto outcome = call_tool(tool_name, arguments == params->end() ? empty : *arguments);
  if (!outcome)
    return std::unexpected(JsonRpcError{kMethodNotFound, "Tool not found: " + tool_name});
  return std::move(*outcome);
}

std::string internal_error_text(const char* what) {
  return std::string("Internal error: ") + what;
}

}  // namespace

HandlerResult dispatch_request(const JsonRpcRequest& request, bool read_write,
                               const ToolCaller& call_tool) {
  const std::string& method = request.method;
  if (method == "initialize") return initialize_result();
  // Liveness checks of the protocol version we announce expect an empty result.
  if (method == "ping") return Value::object();
  // The read_write flag is passed only to the tool list here; tool calls do not receive it.
  if (method == "tools/list") return mcp_tools_list(read_write);
  if (method == "tools/call") return call_tool_request(request.params, call_tool);
  return std::unexpected(JsonRpcError{kMethodNotFound, "Method not found: " + method});
}

std::optional<std::string> answer_line(std::string_view line, bool read_write,
                                       const ToolCaller& call_tool) {
  const std::string_view text = unicode::trim(line);
  if (text.empty()) return std::nullopt;

  // The id is declared outside the try so that a caught exception can still be answered with it;
  // it stays empty until a request has been decoded.
  std::optional<Value> id;
  try {
    auto request = decode_request(text);
    if (!request) {
      // A line that fails to decode is answered with no id, since none could be read.
      return write_reply(std::nullopt,
                         std::unexpected(JsonRpcError{
                             kParseError, "Parse error: " + request.error().to_string()}));
    }
    // A request without id is a notification: it is not carried out at all.
    if (!request->id) return std::nullopt;
    id = request->id;
    return write_reply(id, dispatch_request(*request, read_write, call_tool));
  } catch (const std::exception& e) {
    return write_reply(
        id, std::unexpected(JsonRpcError{kInternalError, internal_error_text(e.what())}));
  } catch (...) {
    return write_reply(
        id, std::unexpected(JsonRpcError{kInternalError, internal_error_text("unknown failure")}));
  }
}

}  // namespace quarvel::mcp
