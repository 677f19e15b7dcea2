// JSON-RPC 2.0 as the MCP server speaks it: one request per input line, one
// compact reply per output line.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace quarvel::mcp {

/// One decoded input line. An absent member and JSON null both leave
/// `params` / `id` empty.
struct JsonRpcRequest {
  std::string jsonrpc;
  std::string method;
  std::optional<json::Value> params;
  std::optional<json::Value> id;
};

struct JsonRpcError {
  std::int32_t code = 0;
  std::string message;

  bool operator==(const JsonRpcError&) const = default;
};

/// What a request handler yields: the reply's "result" or its "error".
using HandlerResult = std::expected<json::Value, JsonRpcError>;

inline constexpr std::int32_t kParseError = -32700;
inline constexpr std::int32_t kMethodNotFound = -32601;
inline constexpr std::int32_t kInvalidParams = -32602;
inline constexpr std::int32_t kInternalError = -32603;

/// Decodes one trimmed line: an object with the members jsonrpc, method,
/// params, id (others skipped) or an array of exactly those four values.
json::Result<JsonRpcRequest> decode_request(std::string_view line);

/// The reply line for `id` (null when absent), without the line feed.
[[nodiscard]] std::string write_reply(const std::optional<json::Value>& id,
                                      const HandlerResult& outcome);

/// The tool-result envelopes: {"content":[{"text":…,"type":"text"}]}, the
/// error form with "isError": true.
[[nodiscard]] json::Value mcp_text_result(std::string text);
[[nodiscard]] json::Value mcp_error_result(std::string text);

[[nodiscard]] JsonRpcError missing_id_error();
[[nodiscard]] JsonRpcError missing_name_error();

}  // namespace quarvel::mcp
