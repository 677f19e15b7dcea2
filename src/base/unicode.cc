/*
 * Provides UTF-8 validation, repair, decoding and encoding, UTF-16 conversion, whitespace
 * trimming, code point counting and case mapping. All decoding goes through decode_at, which
 * enforces the well-formed byte ranges and reports how many bytes to consume, so bad input
 * advances by its maximal invalid subpart. Case mapping handles ASCII-only text directly and sends
 * other text through ICU's UTF-16 functions with the root locale, using to_utf16 and from_utf16.
 * Depending on the function, invalid bytes are replaced with U+FFFD, stop the scan, or count as
 * one unit.
 */
#include "base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace quarvel::unicode {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t code_point;
  // Between 1 and 4.
  std::size_t length;  // bytes consumed
  bool valid;
};

// Decodes one code point at `i`; an invalid sequence consumes its maximal
// invalid subpart, so that lossy conversion replaces each with one U+FFFD.
Decoded decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // C0 and C1 would only start overlong two-byte forms, so they fall through to the else branch,
  // as do stray continuation bytes and F5 to FF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // E0 requires a second byte of at least A0 to reject overlong forms, and ED caps it at 9F so
    // U+D800 to U+DFFF cannot be encoded.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    // F0 requires at least 90 to reject overlong forms, and F4 caps at 8F to stay at or below
    // U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t len = 1;
  for (std::size_t k = 0; k < need; ++k) {
    // A truncated sequence consumes only the bytes seen so far; "E2 82" at the end of input gives
    // length 2.
    if (i + len >= s.size()) return {kReplacement, len, false};
    const auto b = static_cast<unsigned char>(s[i + len]);
    // Only the first continuation byte has a narrowed range.
    const unsigned char l = k == 0 ? lo : 0x80;
    const unsigned char h = k == 0 ? hi : 0xBF;
    // The offending byte is not consumed, so it is decoded again as the start of the next
    // sequence; "E2 41" yields U+FFFD of length 1, then 'A'.
    if (b < l || b > h) return {kReplacement, len, false};
    cp = (cp << 6) | (b & 0x3F);
    ++len;
  }
  return {cp, len, true};
}

std::u16string to_utf16(std::string_view text) {
  const std::string valid = to_valid_utf8(text);
  std::u16string out;
  // Each code point takes at least as many UTF-8 bytes as UTF-16 units, so the byte count is an
  // upper bound.
  out.reserve(valid.size());
  for (char32_t c : decode(valid)) {
    // Code points above the BMP are split into a surrogate pair; U+1F600 minus 0x10000 is 0xF600,
    // giving D83D and DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string from_utf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A high surrogate followed by a low one combines back into one code point; D83D DE00 gives
    // U+1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    append_utf8(out, c);
  }
  return out;
}

using CaseFn = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

std::string map_case(std::string_view text, CaseFn fn) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  // ASCII-only text skips ICU and maps letters directly.
  if (ascii) {
    std::string out(text);
    // Any function other than u_strToUpper is treated as lowercasing on this path.
    const bool upper = fn == &u_strToUpper;
    for (char& c : out) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  const std::u16string src = to_utf16(text);
  // Sixteen spare units leave room for mappings that lengthen text, such as ß uppercasing to SS.
  std::u16string dst(src.size() + 16, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: the process locale (Turkish, Lithuanian) must never
  // change what a text maps to.
  int32_t n = fn(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                 reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), "",
                 &status);
  // On overflow, ICU returns the needed length in n, and the call is retried once with exactly
  // that size.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    dst.assign(static_cast<std::size_t>(n), u'\0');
    status = U_ZERO_ERROR;
    n = fn(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
           reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), "",
           &status);
  }
  // On any other ICU failure, the input bytes are returned unchanged.
  if (U_FAILURE(status)) return std::string(text);
  dst.resize(static_cast<std::size_t>(n));
  return from_utf16(dst);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  // Most texts are ASCII: skip it eight bytes at a time.
  while (i + 8 <= bytes.size()) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    // Any byte with its high bit set ends the fast skip, and decode_at then validates from the
    // start of that word.
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < bytes.size()) {
    const auto d = decode_at(bytes, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  // Valid input is returned as a plain copy.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    const auto d = decode_at(bytes, i);
    if (d.valid) {
      out.append(bytes.substr(i, d.length));
    } else {
      // Each maximal invalid subpart becomes a single three-byte U+FFFD.
      append_utf8(out, kReplacement);
    }
    i += d.length;
  }
  return out;
}

std::string to_lower(std::string_view text) { return map_case(text, &u_strToLower); }
std::string to_upper(std::string_view text) { return map_case(text, &u_strToUpper); }

bool is_white_space(char32_t c) {
  // ASCII whitespace is space plus tab through carriage return; other code points use ICU's
  // White_Space property.
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto d = decode_at(text, i);
    // An invalid byte counts as non-whitespace and ends the trim.
    if (!d.valid || !is_white_space(d.code_point)) break;
    i += d.length;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    // Backs up over at most three continuation bytes to find a possible lead byte.
    while (start > 0 && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const auto d = decode_at(text, start);
    // If decoding from that start does not end exactly at end, the tail is malformed and trimming
    // stops there.
    if (!d.valid || start + d.length != end || !is_white_space(d.code_point)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto d = decode_at(text, i);
    // Each invalid subpart decodes to one U+FFFD.
    out.push_back(d.code_point);
    i += d.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Values beyond U+10FFFF and surrogates are encoded as U+FFFD.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::size_t length(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Each invalid subpart counts as one code point.
    i += decode_at(text, i).length;
    ++n;
  }
  return n;
}

}  // namespace quarvel::unicode
