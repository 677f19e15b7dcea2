// The language-model actions: openai-response (the Responses API) and
// brenalo-response / brenalo-chat (a local chat-completions server).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "engine/action.h"
#include "engine/http_client.h"

namespace quarvel {

inline constexpr std::string_view kOpenAiBaseUrl = "https://api.openai.com";
inline constexpr std::string_view kBrenaloBaseUrl = "http://localhost:11435";

/// The reply text of an openai-response step, or the step's error message.
std::expected<std::string, std::string> openai_response(const ActionContext& context,
                                                        HttpClient& client);

StepResult action_openai_response(const ActionContext& context);
StepResult action_openai_response(const ActionContext& context, HttpClient& client);
/// brenalo-response and brenalo-chat alike.
StepResult brenalo_chat_completion(const ActionContext& context);
StepResult brenalo_chat_completion(const ActionContext& context, HttpClient& client);

/// "output_text" when it is not blank, else the non-blank texts of the
/// "output" items' "content" joined with "\n"; none when there are none.
[[nodiscard]] std::optional<std::string> extract_responses_text(const json::Value& value);
/// The non-blank "choices[].message.content" texts joined with "\n".
[[nodiscard]] std::optional<std::string> extract_chat_completion_text(const json::Value& value);
/// The first 500 characters and "..." for a longer text.
[[nodiscard]] std::string truncate_response_body(std::string_view text);

}  // namespace quarvel
