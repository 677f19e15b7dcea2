/*
 * Sends one HTTP request for a web-request step through an injected HttpClient, with the system
 * client as the default. The URL comes from the "url" param or the step value. The method comes
 * from the "method" param, then the step parameter, then GET, and the optional body comes from the
 * "body" param. A 30-second limit is set, build and read failures get their own texts, and the
 * response text becomes the step output.
 */
#include "engine/web_actions.h"

#include <fmt/format.h>

#include <chrono>

#include "base/unicode.h"

namespace quarvel {

StepResult action_web_request(const ActionContext& context) {
  return action_web_request(context, system_http_client());
}

StepResult action_web_request(const ActionContext& context, HttpClient& client) {
  const auto& step = context.step;
  std::string url = context.param("url").value_or(context.value);
  if (unicode::trim(url).empty()) return step_result_error_static(step, "url is empty");

  std::string method = context.param("method").value_or(
      context.parameter ? *context.parameter : std::string(default_http_method()));

  HttpRequest request;
  // Only "POST" in any letter case selects POST; every other method text sends GET.
  request.method = unicode::to_upper(method) == "POST" ? HttpMethod::post : HttpMethod::get;
  request.url = std::move(url);
  request.body = context.param("body");
  request.time_limit = std::chrono::seconds(30);

  auto response = client.send(request);
  if (!response) {
    const auto& failure = response.error();
    switch (failure.stage) {
      case HttpFailure::Stage::build:
        return step_result_error(
            step, fmt::format("failed to build http client: {}", failure.description));
      case HttpFailure::Stage::read:
        return step_result_error(
            step, fmt::format("failed to read response body: {}", failure.description));
      case HttpFailure::Stage::send:
        break;
    }
    return step_result_error(step, fmt::format("request failed: {}", failure.description));
  }
  return step_result_ok(step, std::move(response->text));
}

}  // namespace quarvel
