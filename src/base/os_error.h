// The system's message for an operating-system error, as users see it.
#pragma once

#include <string>
#include <system_error>

namespace quarvel {

/// "<message> (os error N)".
[[nodiscard]] std::string os_error_text(int error_number);
[[nodiscard]] std::string os_error_text(const std::error_code& code);

}  // namespace quarvel
