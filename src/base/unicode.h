// Unicode text helpers over UTF-8, locale-independent (ICU root locale).
#pragma once

#include <string>
#include <string_view>

namespace quarvel::unicode {

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);
/// Invalid sequences become U+FFFD, one per maximal invalid subpart.
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);

/// Full case mappings (multi-character results, final sigma), root locale.
[[nodiscard]] std::string to_lower(std::string_view text);
[[nodiscard]] std::string to_upper(std::string_view text);

/// The White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);
[[nodiscard]] std::string_view trim(std::string_view text);
[[nodiscard]] std::string_view trim_start(std::string_view text);
[[nodiscard]] std::string_view trim_end(std::string_view text);

/// Decodes valid UTF-8 (invalid bytes decode as U+FFFD).
[[nodiscard]] std::u32string decode(std::string_view text);
[[nodiscard]] std::string encode(std::u32string_view text);
void append_utf8(std::string& out, char32_t c);
/// Number of code points.
[[nodiscard]] std::size_t length(std::string_view text);

}  // namespace quarvel::unicode
