// The calculate action's expressions: tokenizer, evaluator and the number
// format. Evaluating a token list by hand must agree with the whole-text
// call, and a formatted number must read back as a number.
#include <cmath>
#include <cstring>
#include <string>

#include "engine/calculator.h"
#include "fuzz_check.h"

using namespace quarvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  auto whole = calculate_expression(text);
  auto tokens = tokenize_expression(text);
  if (tokens) {
    std::size_t position = 0;
    auto value = evaluate_expression(*tokens, position);
    FUZZ_CHECK(position <= tokens->size());
    if (whole) {
      FUZZ_CHECK(value.has_value());
      FUZZ_CHECK(std::isnan(*whole) ? std::isnan(*value) : *value == *whole);
    }
    std::size_t term_position = 0;
    (void)evaluate_term(*tokens, term_position);
    std::size_t factor_position = 0;
    (void)evaluate_factor(*tokens, factor_position);
  } else {
    FUZZ_CHECK(!whole.has_value());
  }

  if (whole) {
    const std::string formatted = format_number(*whole);
    FUZZ_CHECK(!formatted.empty());
    if (std::isfinite(*whole)) {
      auto back = calculate_expression(formatted);
      FUZZ_CHECK(back.has_value());
      FUZZ_CHECK(*back == *whole || (*back == 0 && *whole == 0));
    }
  }

  // Any bit pattern of a double formats without fault.
  if (size >= sizeof(double)) {
    double raw;
    std::memcpy(&raw, data, sizeof raw);
    const std::string formatted = format_number(raw);
    FUZZ_CHECK(!formatted.empty());
  }
  return 0;
}
