/*
 * Formats an OS error as the system category's message followed by its raw number; the int
 * overload wraps the number as a std::error_code first.
 */
#include "base/os_error.h"

#include <fmt/format.h>

namespace quarvel {

std::string os_error_text(int error_number) {
  return os_error_text(std::error_code(error_number, std::system_category()));
}

std::string os_error_text(const std::error_code& code) {
  return fmt::format("{} (os error {})", code.message(), code.value());
}

}  // namespace quarvel
