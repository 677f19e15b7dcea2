// Percent-encoding of texts for links.
#pragma once

#include <string>
#include <string_view>

namespace quarvel {

/// Keeps ASCII letters, digits, "-", ".", "_", "~" and the bytes in `extra`;
/// writes every other byte of the UTF-8 text as "%XX" (upper-case hex).
[[nodiscard]] std::string percent_encode(std::string_view text, std::string_view extra = {});

}  // namespace quarvel
