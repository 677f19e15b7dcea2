/*
 * Runs the language-model steps: `openai_response` and `brenalo_chat_completion` read the step's
 * parameters, build a JSON request and hand it to `call_model`, which posts it through an
 * `HttpClient` and returns the parsed reply. Each action then pulls the reply text out with its
 * own extractor, joining non-blank pieces with line breaks, and turns the outcome into a step
 * result. Send failures get a message from each action, while build, read, HTTP status and JSON
 * errors share one wording in `call_model`. The overloads taking only a context use the system
 * client; the others accept any client.
 */
#include "engine/model_actions.h"

#include <fmt/format.h>

#include <chrono>

#include "base/unicode.h"
#include "engine/reason_phrase.h"

namespace quarvel {
namespace {

constexpr std::chrono::seconds kModelTimeLimit{120};
constexpr std::size_t kBodyDetailChars = 500;

// Blank means nothing is left after `unicode::trim`, so an all-blank prompt or key counts as
// missing.
bool blank(std::string_view text) {
  return unicode::trim(text).empty();
}

// An endpoint that is a whole URL stands alone; otherwise it joins the base
// with exactly one "/".
std::string endpoint_url(std::string_view base, std::string_view endpoint) {
  if (endpoint.starts_with("http://") || endpoint.starts_with("https://")) {
    return std::string(endpoint);
  }
  std::string url(base);
  if (!endpoint.starts_with('/')) url.push_back('/');
  url += endpoint;
  return url;
}

// Appends the non-blank string `key` of an object to `kept`.
void keep_text(const json::Value& object, const char* key, std::vector<std::string>& kept) {
  // A missing key, a non-string value or a blank text adds nothing.
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return;
  const auto& text = it->get_ref<const std::string&>();
  if (!blank(text)) kept.push_back(text);
}

// No kept texts gives no result, which the callers turn into "did not include text output"; ["a",
// "b"] gives "a\nb".
std::optional<std::string> joined(const std::vector<std::string>& kept) {
  if (kept.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += kept[i];
  }
  return out;
}

// `who` names the service in every error text of `call_model`.
struct ModelCall {
  std::string_view who;  // "OpenAI" or "Brenalo"
  std::string url;
  std::vector<HttpHeader> headers;
  json::Value body;
};

// Sends the request and reads the reply's JSON; the error texts are those
// shared by both model actions, except the one for a failed send.
std::expected<json::Value, std::string> call_model(
    HttpClient& client, ModelCall call,
    const std::function<std::string(const std::string&)>& send_failure) {
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = std::move(call.url);
  request.headers = std::move(call.headers);
  // Appended after the caller's headers; naming Content-Type here also keeps the curl client from
  // blanking it.
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = json::to_compact(call.body);
  request.time_limit = kModelTimeLimit;
  // Every model call is a POST with a compact JSON body and a 120 s limit.
  auto response = client.send(request);
  if (!response) {
    const auto& failure = response.error();
    switch (failure.stage) {
      case HttpFailure::Stage::build:
        return std::unexpected(fmt::format("failed to build http client: {}", failure.description));
      case HttpFailure::Stage::read:
        return std::unexpected(
            fmt::format("failed to read {} response body: {}", call.who, failure.description));
      case HttpFailure::Stage::send:
        break;
    }
    return std::unexpected(send_failure(failure.description));
  }
  // Any status outside 200 to 299 is an error that carries the status and at most 500 characters
  // of the body.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(fmt::format("{} request failed with {}: {}", call.who,
                                       status_text(response->status),
                                       truncate_response_body(response->text)));
  }
  auto value = json::parse(response->text);
  if (!value) {
    return std::unexpected(
        fmt::format("{} returned invalid JSON: {}", call.who, value.error().to_string()));
  }
  return std::move(*value);
}

}  // namespace

std::expected<std::string, std::string> openai_response(const ActionContext& context,
                                                        HttpClient& client) {
  // Both the variable name and the endpoint are trimmed; the prompt and model are used as given.
  std::string name(unicode::trim(context.param("apiKeyVariable").value_or("OPENAI_API_KEY")));
  const auto& secrets = context.state.secure_variables;
  auto key = secrets.find(name);
  if (key == secrets.end() || blank(key->second)) {
    return std::unexpected(
        fmt::format("secure variable '{}' is missing; add it in Settings", name));
  }
  std::string endpoint(unicode::trim(context.param("endpoint").value_or("/v1/responses")));
  std::string model = context.param("model").value_or("gpt-4.1-mini");
  // Without a "prompt" parameter the step's input is the prompt.
  std::string prompt = context.param("prompt").value_or(context.input());
  if (blank(prompt)) return std::unexpected(std::string("prompt is empty"));

  ModelCall call{"OpenAI", endpoint_url(kOpenAiBaseUrl, endpoint), {}, json::Value::object()};
  // The key goes out as a bearer token in a header marked sensitive.
  call.headers.push_back({"Authorization", "Bearer " + key->second, true});
  call.body["input"] = prompt;
  call.body["model"] = model;
  auto reply = call_model(client, std::move(call), [](const std::string& description) {
    return fmt::format("OpenAI request failed: {}", description);
  });
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto text = extract_responses_text(*reply);
  if (!text) return std::unexpected(std::string("OpenAI response did not include text output"));
  return std::move(*text);
}

StepResult action_openai_response(const ActionContext& context) {
  return action_openai_response(context, system_http_client());
}

StepResult action_openai_response(const ActionContext& context, HttpClient& client) {
  auto text = openai_response(context, client);
  if (!text) return step_result_error(context.step, std::move(text.error()));
  return step_result_ok(context.step, std::move(*text));
}

StepResult brenalo_chat_completion(const ActionContext& context) {
  return brenalo_chat_completion(context, system_http_client());
}

StepResult brenalo_chat_completion(const ActionContext& context, HttpClient& client) {
  const auto& step = context.step;
  std::string base_text = context.param("baseUrl").value_or(std::string(kBrenaloBaseUrl));
  std::string endpoint(unicode::trim(context.param("endpoint").value_or("/v1/chat/completions")));
  std::string_view base = unicode::trim(base_text);
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string model = context.param("model").value_or("llama3");
  std::string prompt = context.param("prompt").value_or(context.input());
  if (blank(prompt)) return step_result_error_static(step, "prompt is empty");

  json::Value messages = json::Value::array();
  // A "system" parameter adds a system message before the user's; the server receives no key.
  if (auto system = context.param("system")) {
    messages.push_back({{"content", *system}, {"role", "system"}});
  }
  messages.push_back({{"content", prompt}, {"role", "user"}});
  ModelCall call{"Brenalo", endpoint_url(base, endpoint), {}, json::Value::object()};
  call.body["messages"] = std::move(messages);
  call.body["model"] = model;
  auto reply = call_model(client, std::move(call), [&](const std::string& description) {
    return fmt::format("Brenalo request failed: {} (is the server running at {}?)", description,
                       base_text);
  });
  if (!reply) return step_result_error(step, std::move(reply.error()));
  auto text = extract_chat_completion_text(*reply);
  if (!text) return step_result_error_static(step, "Brenalo response did not include text output");
  return step_result_ok(step, std::move(*text));
}

// A non-blank "output_text" wins; otherwise each "output" item's "content" parts give their
// "text", so parts "a", " " and then "b" join to "a\nb".
std::optional<std::string> extract_responses_text(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  if (auto it = value.find("output_text"); it != value.end() && it->is_string()) {
    const auto& text = it->get_ref<const std::string&>();
    if (!blank(text)) return text;
  }
  auto output = value.find("output");
  if (output == value.end() || !output->is_array()) return std::nullopt;
  std::vector<std::string> kept;
  for (const auto& item : *output) {
    if (!item.is_object()) continue;
    auto content = item.find("content");
    if (content == item.end() || !content->is_array()) continue;
    for (const auto& part : *content) {
      if (part.is_object()) keep_text(part, "text", kept);
    }
  }
  return joined(kept);
}

// Each choice with an object "message" adds its non-blank "content"; other entries are skipped.
std::optional<std::string> extract_chat_completion_text(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  auto choices = value.find("choices");
  if (choices == value.end() || !choices->is_array()) return std::nullopt;
  std::vector<std::string> kept;
  for (const auto& choice : *choices) {
    if (!choice.is_object()) continue;
    auto message = choice.find("message");
    if (message == choice.end() || !message->is_object()) continue;
    keep_text(*message, "content", kept);
  }
  return joined(kept);
}

// Counts only lead bytes, skipping UTF-8 continuation bytes, so the cut falls between code points:
// 501 ASCII characters give the first 500 plus "...", while exactly 500 are returned whole.
std::string truncate_response_body(std::string_view text) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == kBodyDetailChars) return std::string(text.substr(0, i)) + "...";
    ++chars;
  }
  return std::string(text);
}

}  // namespace quarvel
