/*
 * Turns a double into its shortest round-trip decimal digits and can then place them without an
 * exponent. shortest_digits takes std::to_chars scientific output and splits it into sign, digit
 * string and point position. positional_text builds the plain text from those three values by
 * padding with zeros or inserting a point.
 */
#include "base/float_text.h"

#include <charconv>
#include <string_view>

namespace quarvel {

// For 1.5e-7, to_chars gives "1.5e-07": digits "15", exponent -7, point -6, so the value is 0.15 ×
// 10^-6.
ShortestDigits shortest_digits(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  ShortestDigits out;
  std::size_t p = 0;
  if (!text.empty() && text[0] == '-') {
    out.negative = true;
    p = 1;
  }
  const std::size_t e = text.find('e');
  for (std::size_t k = p; k < e; ++k) {
    if (text[k] != '.') out.digits.push_back(text[k]);
  }
  std::string_view exponent = text.substr(e + 1);
  // from_chars refuses a leading '+', so it is stripped before parsing the exponent.
  if (!exponent.empty() && exponent.front() == '+') exponent.remove_prefix(1);
  int exp10 = 0;
  std::from_chars(exponent.data(), exponent.data() + exponent.size(), exp10);
  out.point = exp10 + 1;
  return out;
}

std::string positional_text(double value) {
  const ShortestDigits d = shortest_digits(value);
  std::string out = d.negative ? "-" : "";
  const auto count = static_cast<int>(d.digits.size());
  // With digits "15" and point -6 this gives "0.00000015". 1e23 has digits "1" and point 24,
  // giving 1 and 23 zeros. 12.5 has digits "125" and point 2, giving "12.5". Zero gives "0".
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= count) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.point - count), '0');
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(d.point));
    out += '.';
    out.append(d.digits, static_cast<std::size_t>(d.point));
  }
  return out;
}

}  // namespace quarvel
