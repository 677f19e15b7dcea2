// Standard reason phrases of HTTP status codes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarvel {

/// The standard phrase ("Not Found" for 404), or none for a code that has
/// none.
[[nodiscard]] std::optional<std::string_view> reason_phrase(long status);

/// "404 Not Found", or "599 <unknown status code>".
[[nodiscard]] std::string status_text(long status);

}  // namespace quarvel
