// Shortest round-trip decimal digits of a double, the ground of every place
// the program writes a float as text.
#pragma once

#include <string>

namespace quarvel {

/// value = (negative ? -1 : 1) × 0.DIGITS × 10^point, with the fewest digits
/// that read back as the same double. `value` must be finite.
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int point = 0;
};
[[nodiscard]] ShortestDigits shortest_digits(double value);

/// The shortest digits placed without an exponent: 1e23 gives a 1 and 23
/// zeros, 1e-4 gives "0.0001"; a whole value has no fraction. Finite only.
[[nodiscard]] std::string positional_text(double value);

}  // namespace quarvel
