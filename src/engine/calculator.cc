/*
 * Turns a calculate step's text into a number in two passes. tokenize_expression scans the bytes
 * into numbers, the four operators and parentheses, and a recursive-descent parser then evaluates
 * the token list. evaluate_expression handles + and - and calls evaluate_term for * and /, which
 * calls evaluate_factor for numbers, unary minus and parenthesised sub-expressions, so * and /
 * bind tighter and each level folds left to right. All three share one position index passed by
 * reference, and calculate_expression checks that it reached the last token. format_number turns
 * the result back into text.
 */
#include "engine/calculator.h"

#include "base/float_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

namespace quarvel {
namespace {

using Tag = ExprToken::Tag;

// Digits and '.' form one number run together, so "1.2.3" is read as a single run and refused by
// parse_number_run rather than split into two numbers.
bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// Bytes of the UTF-8 sequence that starts at `i`, so that an unexpected
// character is quoted whole.
std::size_t utf8_char_length(std::string_view text, std::size_t i) {
  // The lead byte sets the expected length: 4, 3 or 2 for lead bytes at or above 0xF0, 0xE0 or
  // 0xC0, else 1. Only continuation bytes (10xxxxxx) that actually follow are counted, so a
  // sequence cut short at the end of the text yields fewer bytes and never reads past it.
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t n = 1;
  if (lead >= 0xF0) {
    n = 4;
  } else if (lead >= 0xE0) {
    n = 3;
  } else if (lead >= 0xC0) {
    n = 2;
  }
  std::size_t len = 1;
  while (len < n && i + len < text.size() &&
         (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80) {
    ++len;
  }
  return len;
}

std::expected<double, std::string> parse_number_run(std::string_view run) {
  // Counting points and other characters first rejects runs such as "." (no digit) or "1..2" (two
  // points) with the same message before from_chars sees them.
  std::size_t points = 0;
  std::size_t digits = 0;
  for (char c : run) {
    if (c == '.') {
      ++points;
    } else {
      ++digits;
    }
  }
  if (points > 1 || digits == 0) return std::unexpected(fmt::format("invalid number '{}'", run));
  double value = 0;
  const auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large for a double reads as infinity; too small as zero.
    const auto integer_part = run.substr(0, run.find('.'));
    // Only digits and at most one point get here, so the integer part decides. A 400-digit whole
    // number gives inf, while "0." followed by 400 zeros and a 1 gives 0.0.
    const bool nonzero = integer_part.find_first_not_of('0') != std::string_view::npos;
    return nonzero ? std::numeric_limits<double>::infinity() : 0.0;
  }
  if (ec != std::errc() || end != run.data() + run.size()) {
    return std::unexpected(fmt::format("invalid number '{}'", run));
  }
  return value;
}

// Peeks without consuming and is false past the end, so the operator loops stop cleanly after the
// last token.
bool at(std::span<const ExprToken> tokens, std::size_t position, Tag tag) {
  return position < tokens.size() && tokens[position].tag == tag;
}

std::unexpected<std::string> too_deep() {
  return std::unexpected(
      fmt::format("expression nested deeper than {} levels", kMaxExpressionNesting));
}

}  // namespace

std::expected<std::vector<ExprToken>, std::string> tokenize_expression(std::string_view text) {
  std::vector<ExprToken> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    switch (c) {
      case '\t':
      case '\n':
      case '\r':
      case ' ':
        ++i;
        continue;
      case '(':
        tokens.push_back({Tag::LeftParen});
        ++i;
        continue;
      case ')':
        tokens.push_back({Tag::RightParen});
        ++i;
        continue;
      case '*':
        tokens.push_back({Tag::Star});
        ++i;
        continue;
      case '+':
        tokens.push_back({Tag::Plus});
        ++i;
        continue;
      case '-':
        tokens.push_back({Tag::Minus});
        ++i;
        continue;
      case '/':
        tokens.push_back({Tag::Slash});
        ++i;
        continue;
      default:
        break;
    }
    if (is_number_char(c)) {
      std::size_t end = i;
      while (end < text.size() && is_number_char(text[end])) ++end;
      auto value = parse_number_run(text.substr(i, end - i));
      if (!value) return std::unexpected(std::move(value.error()));
      tokens.push_back({Tag::Number, *value});
      i = end;
      continue;
    }
    const std::size_t len = utf8_char_length(text, i);
    return std::unexpected(fmt::format("unexpected character '{}'", text.substr(i, len)));
  }
  return tokens;
}

std::expected<double, std::string> evaluate_expression(std::span<const ExprToken> tokens,
                                                       std::size_t& position,
                                                       std::size_t nesting) {
  auto value = evaluate_term(tokens, position, nesting);
  if (!value) return value;
  double result = *value;
  // Example "2+3*4": the first term yields 2, the '+' is consumed, and the next term multiplies 3
  // by 4, giving 14. "8-2-1" folds left as (8-2)-1 = 5.
  while (at(tokens, position, Tag::Plus) || at(tokens, position, Tag::Minus)) {
    const bool plus = tokens[position].tag == Tag::Plus;
    ++position;
    auto rhs = evaluate_term(tokens, position, nesting);
    if (!rhs) return rhs;
    result = plus ? result + *rhs : result - *rhs;
  }
  return result;
}

std::expected<double, std::string> evaluate_term(std::span<const ExprToken> tokens,
                                                 std::size_t& position, std::size_t nesting) {
  auto value = evaluate_factor(tokens, position, nesting);
  if (!value) return value;
  double result = *value;
  while (at(tokens, position, Tag::Star) || at(tokens, position, Tag::Slash)) {
    const bool star = tokens[position].tag == Tag::Star;
    ++position;
    auto rhs = evaluate_factor(tokens, position, nesting);
    if (!rhs) return rhs;
    if (star) {
      result *= *rhs;
    } else {
      // Checked before dividing, so "1/0" and "1/(2-2)" are errors rather than inf. -0.0 compares
      // equal to 0.0 and is caught too.
      if (*rhs == 0.0) return std::unexpected(std::string("division by zero"));
      result /= *rhs;
    }
  }
  return result;
}

std::expected<double, std::string> evaluate_factor(std::span<const ExprToken> tokens,
                                                   std::size_t& position, std::size_t nesting) {
  // Running out of tokens here, as in "2+" or "(", is reported as a missing operand.
  if (position >= tokens.size()) return std::unexpected(std::string("expected a number or '('"));
  switch (tokens[position].tag) {
    case Tag::Number:
      return tokens[position++].value;
    case Tag::Minus: {
      // Only unary minus and '(' recurse deeper, so nesting bounds the recursion depth. "-(-1)"
      // reaches nesting 2, while "1+1+1" stays at 0 because the binary operators are handled by
      // loops.
      if (nesting >= kMaxExpressionNesting) return too_deep();
      ++position;
      auto value = evaluate_factor(tokens, position, nesting + 1);
      if (!value) return value;
      return -*value;
    }
    case Tag::LeftParen: {
      if (nesting >= kMaxExpressionNesting) return too_deep();
      ++position;
      auto value = evaluate_expression(tokens, position, nesting + 1);
      if (!value) return value;
      if (!at(tokens, position, Tag::RightParen)) {
        return std::unexpected(std::string("expected closing parenthesis"));
      }
      ++position;
      return value;
    }
    default:
      return std::unexpected(std::string("expected a number or '('"));
  }
}

std::expected<double, std::string> calculate_expression(std::string_view text) {
  auto tokens = tokenize_expression(text);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  std::size_t position = 0;
  auto value = evaluate_expression(*tokens, position);
  if (!value) return value;
  // A complete expression followed by more tokens, as in "2 3" or "1)", stops the parser early;
  // this check makes that an error instead of ignoring the rest.
  if (position != tokens->size()) return std::unexpected(std::string("unexpected trailing input"));
  return value;
}

std::string format_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // -2^63 is the lowest whole double in range; 2^63 itself is already out.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  // Whole values inside [-2^63, 2^63) fit long long, so the cast is exact: 3.0 prints "3" and -0.0
  // prints "0". Values like 1e20 or 2.5 fall through to positional_text.
  if (value == std::trunc(value) && value >= -kTwoTo63 && value < kTwoTo63) {
    return fmt::format("{}", static_cast<long long>(value));
  }
  return positional_text(value);
}

}  // namespace quarvel
