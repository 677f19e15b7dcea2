/*
 * Decodes one JSON-RPC input line into a JsonRpcRequest and builds the compact reply line for a
 * handler's outcome. It also provides the MCP tool-result envelopes and the two invalid-params
 * errors that the tools return. decode_request hands the line to the JSON reader with a record
 * spec that names the four known members. write_reply writes the envelope text itself around the
 * compact JSON of the id and of the result or error.
 */
#include "mcp/json_rpc.h"

#include <array>
#include <utility>

namespace quarvel::mcp {
namespace {

// The position of each name is the case number that read_field switches on, and an array-form
// request must list its values in this same order.
constexpr std::array<std::string_view, 4> kRequestFields = {"jsonrpc", "method", "params", "id"};

// The text member is set before the type member. The isError member appears only on the error
// form, so a plain result holds nothing but content.
json::Value tool_result(std::string text, bool is_error) {
  json::Value item = json::Value::object();
  item["text"] = std::move(text);
  item["type"] = "text";
  json::Value result = json::Value::object();
  result["content"] = json::Value::array({std::move(item)});
  if (is_error) result["isError"] = true;
  return result;
}

}  // namespace

json::Result<JsonRpcRequest> decode_request(std::string_view line) {
  return json::read_all<JsonRpcRequest>(
      line, [](json::Reader& reader) -> json::Result<JsonRpcRequest> {
        JsonRpcRequest request;
        // required_mask 0b0011 sets bits 0 and 1, so jsonrpc and method must be present while
        // params and id may be left out. array_required 4 makes an array-form request give all
        // four values.
        const json::Reader::RecordSpec spec{
            .name = "JsonRpcRequest",
            .fields = kRequestFields,
            .required_mask = 0b0011,
            .array_required = 4,
        };
        auto read_field = [&](std::size_t field) -> json::Result<void> {
          switch (field) {
            case 0: {
              auto text = reader.read_string();
              if (!text) return std::unexpected(text.error());
              request.jsonrpc = std::move(*text);
              return {};
            }
            case 1: {
              auto text = reader.read_string();
              if (!text) return std::unexpected(text.error());
              request.method = std::move(*text);
              return {};
            }
            // Fields 2 and 3 (params and id) accept any JSON value. A null leaves the optional
            // empty, just as an absent member does.
            default: {
              auto value = reader.read_optional_value();
              if (!value) return std::unexpected(value.error());
              (field == 2 ? request.params : request.id) = std::move(*value);
              return {};
            }
          }
        };
        if (auto read = reader.read_record(spec, read_field); !read)
          return std::unexpected(read.error());
        return request;
      });
}

// The prefix is literal text, so the members always come in the order jsonrpc, id, then result or
// error. For example, error -32601 with message "x" and no id gives
// {"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"x"}}.
std::string write_reply(const std::optional<json::Value>& id, const HandlerResult& outcome) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  if (id) {
    json::write_compact(out, *id);
  } else {
    out += "null";
  }
  if (outcome) {
    out += R"(,"result":)";
    json::write_compact(out, *outcome);
  } else {
    out += R"(,"error":{"code":)";
    out += std::to_string(outcome.error().code);
    out += R"(,"message":)";
    json::write_string(out, outcome.error().message);
    out += '}';
  }
  out += '}';
  return out;
}

json::Value mcp_text_result(std::string text) {
  return tool_result(std::move(text), false);
}

json::Value mcp_error_result(std::string text) {
  return tool_result(std::move(text), true);
}

JsonRpcError missing_id_error() {
  return {kInvalidParams, "Missing 'id' argument"};
}

JsonRpcError missing_name_error() {
  return {kInvalidParams, "Missing 'name' argument"};
}

}  // namespace quarvel::mcp
