// Arithmetic expressions of the calculate action: + - * /, unary minus and
// parentheses over doubles.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

struct ExprToken {
  enum class Tag { Number, Plus, Minus, Star, Slash, LeftParen, RightParen };
  Tag tag;
  double value = 0;

  bool operator==(const ExprToken&) const = default;
};

/// Parentheses and unary minus nested deeper than this are refused.
inline constexpr std::size_t kMaxExpressionNesting = 256;

[[nodiscard]] std::expected<std::vector<ExprToken>, std::string> tokenize_expression(
    std::string_view text);

// Each starts at `position` and leaves it after the last token it used.
// `nesting` counts the parentheses and unary minus signs around the call.
std::expected<double, std::string> evaluate_expression(std::span<const ExprToken> tokens,
                                                       std::size_t& position,
                                                       std::size_t nesting = 0);
std::expected<double, std::string> evaluate_term(std::span<const ExprToken> tokens,
                                                 std::size_t& position, std::size_t nesting = 0);
std::expected<double, std::string> evaluate_factor(std::span<const ExprToken> tokens,
                                                   std::size_t& position, std::size_t nesting = 0);

/// Tokenizes and evaluates a whole text; the error is the bare grammar
/// message (without "calculate failed: ").
[[nodiscard]] std::expected<double, std::string> calculate_expression(std::string_view text);

/// Whole values in the 64-bit range as integers (-0 as "0"); others as the
/// shortest round-trip decimal without exponent; "inf", "-inf", "NaN".
[[nodiscard]] std::string format_number(double value);

}  // namespace quarvel
