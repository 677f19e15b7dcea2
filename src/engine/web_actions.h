// The web-request action: GET or POST to any http(s) URL.
#pragma once

#include <string_view>

#include "engine/action.h"
#include "engine/http_client.h"

namespace quarvel {

/// The method of a web-request step that names none.
[[nodiscard]] constexpr std::string_view default_http_method() {
  return "GET";
}

StepResult action_web_request(const ActionContext& context);
StepResult action_web_request(const ActionContext& context, HttpClient& client);

}  // namespace quarvel
