/*
 * Drives the calculator through `run`, which tokenizes, evaluates and formats in one call, and
 * compares each result or error message with an expected string. It also checks the nesting limit,
 * where `evaluate_expression` leaves its token position, and how `format_number` writes doubles.
 */
#include "engine/calculator.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace quarvel {
namespace {

struct CalcRow {
  std::string expression;
  std::string expected;  // the formatted value, or "error: <message>"
};

// Error results get the "error: " prefix, so one string column holds both outcomes.
std::string run(const std::string& expression) {
  auto value = calculate_expression(expression);
  if (!value) return "error: " + value.error();
  return format_number(*value);
}

TEST(Calculator, EvaluatesAndReportsGrammarErrors) {
  // Numbers are doubles: "9007199254740993" rounds to 2^53, and 400 nines overflow to infinity.
  // Exponents are not number syntax, so "1e5" stops at `e`. A leading `+` is no operator, and
  // division by either signed zero is refused.
  const CalcRow rows[] = {
      {"1 + 2 * 3", "7"},
      {"(1 + 2) * 3", "9"},
      {"7 / 2", "3.5"},
      {"10 / 4 * 2", "5"},
      {"8 - 3 - 2", "3"},
      {"8 / 4 / 2", "1"},
      {"0.1 + 0.2", "0.30000000000000004"},
      {"-(2 + 3)", "-5"},
      {"2 * -3", "-6"},
      {"-2*3", "-6"},
      {"--3", "3"},
      {"2--3", "5"},
      {"0 * -1", "0"},
      {".5 + 5.", "5.5"},
      {"3.0", "3"},
      {"\t1\r\n+ 1", "2"},
      {"100000000000 * 1000000000", "100000000000000000000"},
      {"9007199254740993", "9007199254740992"},
      {std::string(400, '9'), "inf"},
      {"0 - " + std::string(400, '9'), "-inf"},
      {"+3", "error: expected a number or '('"},
      {"", "error: expected a number or '('"},
      {"   ", "error: expected a number or '('"},
      {"2 *", "error: expected a number or '('"},
      {")", "error: expected a number or '('"},
      {"1 / 0", "error: division by zero"},
      {"1 / -0", "error: division by zero"},
      {"1 / (2 - 2)", "error: division by zero"},
      {"(1 + 2", "error: expected closing parenthesis"},
      {"(1 + 2))", "error: unexpected trailing input"},
      {"1 2", "error: unexpected trailing input"},
      {"1.2.3", "error: invalid number '1.2.3'"},
      {".", "error: invalid number '.'"},
      {"2 x 3", "error: unexpected character 'x'"},
      {"2 \u00d7 3", "error: unexpected character '\u00d7'"},
      {"1\u00a0+ 1", "error: unexpected character '\u00a0'"},
      {"1e5", "error: unexpected character 'e'"},
      // The tokenizer runs over the whole text before anything is evaluated.
      {"+ 1 $", "error: unexpected character '$'"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(run(row.expression), row.expected) << "expression: " << row.expression;
  }
}

TEST(Calculator, RefusesDeepNestingInsteadOfOverflowingTheStack) {
  const std::string too_deep = "expression nested deeper than 256 levels";
  // The depth check stops long runs of open brackets and of unary minus alike, here 200,000 deep.
  EXPECT_EQ(run(std::string(200'000, '(') + "1"), "error: " + too_deep);
  EXPECT_EQ(run(std::string(200'000, '-') + "1"), "error: " + too_deep);
  EXPECT_EQ(run(std::string(300, '(') + "1" + std::string(300, ')')), "error: " + too_deep);

  // Within the limit both forms still work.
  EXPECT_EQ(run(std::string(256, '(') + "1" + std::string(256, ')')), "1");
  EXPECT_EQ(run(std::string(256, '-') + "1"), "1");
  // Brackets and unary minus share one depth count: 128 of each reach exactly 256 and still
  // evaluate.
  EXPECT_EQ(run(std::string(128, '(') + std::string(128, '-') + "1" + std::string(128, ')')),
            "1");
  // A long flat expression is no nesting at all.
  std::string flat = "1";
  for (int i = 0; i < 100'000; ++i) flat += "+1";
  // Chained additions add no depth, so 100,000 of them stay within the limit.
  EXPECT_EQ(run(flat), "100001");
}

TEST(Calculator, EvaluatorLeavesThePositionAfterTheLastTokenUsed) {
  auto tokens = tokenize_expression("2 * 3 ) 4");
  ASSERT_TRUE(tokens.has_value());
  ASSERT_EQ(tokens->size(), 5u);
  std::size_t position = 0;
  // The evaluator does no trailing-input check. It stops at the unmatched `)`, index 3 of the five
  // tokens, and leaves it for the caller.
  auto value = evaluate_expression(*tokens, position);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, 6);
  EXPECT_EQ(position, 3u);
}

struct FormatRow {
  double value;
  std::string expected;
};

TEST(FormatNumber, WritesWholeValuesPlainAndOthersShortest) {
  const double inf = std::numeric_limits<double>::infinity();
  // Whole values in int64 range are written exactly. Outside it the shortest round-trip digits are
  // padded with zeros, so 2^63 reads 9223372036854776000 while -2^63, which fits, is exact. Minus
  // zero prints as "0", and small values stay in plain decimal.
  const FormatRow rows[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {42.0, "42"},
      {-7.0, "-7"},
      {2.5, "2.5"},
      {-0.125, "-0.125"},
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {0.30000000000000004, "0.30000000000000004"},
      {123.456, "123.456"},
      {9223372036854775808.0, "9223372036854776000"},  // 2^63 is out of range
      {-9223372036854775808.0, "-9223372036854775808"},
      {9223372036854774784.0, "9223372036854774784"},  // largest double below 2^63
      {1e20, "100000000000000000000"},
      {1e23, "100000000000000000000000"},
      {-1e23, "-100000000000000000000000"},
      {9223372036854775808.0 * 2, "18446744073709552000"},
      {inf, "inf"},
      {-inf, "-inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& row : rows) {
    // The row's index in the table identifies the failing row.
    EXPECT_EQ(format_number(row.value), row.expected) << "value index " << (&row - rows);
  }
}

}  // namespace
}  // namespace quarvel
