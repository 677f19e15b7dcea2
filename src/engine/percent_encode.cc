/*
 * Percent-encodes text byte by byte, keeping unreserved ASCII characters and ASCII bytes listed in
 * extra.
 */
#include "engine/percent_encode.h"

namespace quarvel {

std::string percent_encode(std::string_view text, std::string_view extra) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto byte = static_cast<unsigned char>(ch);
    // A byte of 0x80 or above is escaped even if extra holds it.
    bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                 (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                 byte == '~' || (byte < 0x80 && extra.find(ch) != std::string_view::npos);
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // Byte 0xC3 gives nibbles 12 and 3, so "%C3".
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

}  // namespace quarvel
