// The JSON-RPC methods of the MCP server, one input line at a time.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "mcp/json_rpc.h"

namespace quarvel::mcp {

/// Runs the tool `name` with the call's arguments; nullopt when no tool has
/// that name.
using ToolCaller = std::function<std::optional<HandlerResult>(std::string_view name,
                                                              const json::Value& arguments)>;

/// Answers a decoded request that has an id: initialize, ping, tools/list,
/// tools/call; every other method is -32601.
[[nodiscard]] HandlerResult dispatch_request(const JsonRpcRequest& request, bool read_write,
                                             const ToolCaller& call_tool);

/// Answers one input line (valid UTF-8): the reply line without its line
/// feed, or nothing for a blank line and for a request without id. Never
/// throws.
[[nodiscard]] std::optional<std::string> answer_line(std::string_view line, bool read_write,
                                                     const ToolCaller& call_tool);

}  // namespace quarvel::mcp
