/*
 * Text actions that read a step's input, value and parameter and turn them into step results,
 * along with the helpers they share. lines_of and split_at cut text into string_views of a local
 * string, and join glues them back with a chosen separator. Together they implement splitting,
 * combining, replacing, trimming, counting and list picking. Other actions parse a wait time with
 * a strict grammar, change case, store and read runtime variables, report device details or
 * evaluate a calculator expression. Views must not outlive the input string they point into, so
 * each action keeps that string alive until join copies the result.
 */
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "base/unicode.h"
#include "engine/builtin_actions.h"
#include "engine/calculator.h"
#include "engine/runner.h"

namespace quarvel {
namespace {

// A text cut at "\n" (a "\r" right before it dropped too); a final "\n"
// opens no further line and the empty text has none.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Examples: "a\r\nb\n" gives "a" and "b", "\n" gives one empty line, and "" gives none.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Every piece between separators, empty ones included. An empty separator
// matches at every character boundary, both ends included.
std::vector<std::string_view> split_at(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  // Example: "ab" gives "", "a", "b", "", so joining with "-" puts the separator at both ends and
  // between every character.
  if (separator.empty()) {
    pieces.emplace_back();
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t len = 1;
      // Bytes of the form 10xxxxxx are UTF-8 continuation bytes, so they stay with the byte before
      // them and a multibyte character is never cut apart.
      while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80) {
        ++len;
      }
      pieces.push_back(text.substr(i, len));
      i += len;
    }
    pieces.emplace_back();
    return pieces;
  }
  // Example: "a,,b" at "," gives "a", "", "b"; the empty text gives one empty piece.
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) break;
    pieces.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

template <typename Pieces>
std::string join(const Pieces& pieces, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const auto& piece : pieces) {
    // The separator goes only between pieces, so no pieces give "" and a single piece is returned
    // unchanged.
    if (!first) out += separator;
    out += piece;
    first = false;
  }
  return out;
}

std::string current_output(const ActionContext& context) {
  return context.state.output.value_or(std::string());
}

// A decimal floating-point number as the wait action reads it; anything
// else gives nothing.
std::optional<double> parse_seconds(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  // The sign is taken off here so that the grammar check and from_chars see only the body; the
  // result is negated at the end.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  std::string lower;
  for (char c : body) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  // These words are matched in any letter case before the digit grammar runs, so "-INF" gives
  // negative infinity.
  if (lower == "inf" || lower == "infinity") {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();

  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i;
    return i - from;
  };
  std::size_t mantissa_digits = digits();
  if (i < body.size() && body[i] == '.') {
    ++i;
    mantissa_digits += digits();
  }
  // ".5" and "5." pass this check; ".", "e5" and "" do not.
  if (mantissa_digits == 0) return std::nullopt;
  bool negative_exponent = false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      negative_exponent = body[i] == '-';
      ++i;
    }
    if (digits() == 0) return std::nullopt;
  }
  // Trailing text such as the "s" in "5s" rejects the whole value.
  if (i != body.size()) return std::nullopt;

  double value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // The earlier grammar check means out of range can only come from the exponent: "1e-400"
    // becomes 0 and "1e400" becomes infinity, and the sign is applied afterwards.
    value = negative_exponent ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// "+" and ASCII digits only, within the unsigned 64-bit range.
std::optional<std::uint64_t> parse_index(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Values above 18446744073709551615 fail here with an out-of-range error.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (char32_t c : unicode::decode(text)) {
    const bool white = unicode::is_white_space(c);
    // Words are counted where a run of non-white characters starts, so "  a  bc " gives 2.
    if (!white && !in_word) ++words;
    in_word = !white;
  }
  return words;
}

}  // namespace

StepResult action_text(const ActionContext& context) {
  return step_result_ok(context.step, context.input());
}

StepResult action_wait(const ActionContext& context) {
  // Unparseable text waits 0 seconds. NaN and negatives also become 0, and "inf" is capped at 60.
  // The sleep runs only for a positive time when a sleep service is present, but the message is
  // returned either way.
  double seconds = parse_seconds(unicode::trim(context.value)).value_or(0.0);
  if (std::isnan(seconds) || seconds < 0) seconds = 0;
  if (seconds > 60) seconds = 60;
  if (seconds > 0 && context.services.sleep) {
    context.services.sleep(std::chrono::duration<double>(seconds));
  }
  return step_result_ok(context.step, fmt::format("waited {} second(s)", format_number(seconds)));
}

StepResult action_split(const ActionContext& context) {
  const std::string input = context.input();
  const auto& parameter = context.parameter;
  std::vector<std::string_view> pieces;
  // Pieces are always joined with "\n". For example, "a,b" split by "Commas" gives "a\nb", and an
  // empty custom separator puts each character on its own line.
  if (!parameter || *parameter == "New Lines") {
    pieces = lines_of(input);
  } else if (*parameter == "Spaces") {
    pieces = split_at(input, " ");
  } else if (*parameter == "Commas") {
    pieces = split_at(input, ",");
  } else {
    pieces = split_at(input, *parameter);
  }
  return step_result_ok(context.step, join(pieces, "\n"));
}

StepResult action_count(const ActionContext& context) {
  const std::string input = context.input();
  const std::string_view mode = context.parameter ? std::string_view(*context.parameter) : "Items";
  std::size_t count = 0;
  if (mode == "Words") {
    count = count_words(input);
  } else if (mode == "Characters") {
    count = unicode::length(input);
  } else {
    // "Items" and any unknown mode count lines_of, so "a\nb\n" gives 2 and "" gives 0.
    count = lines_of(input).size();
  }
  return step_result_ok(context.step, std::to_string(count));
}

StepResult action_combine_text(const ActionContext& context) {
  std::string_view separator = "\n";
  if (context.parameter) {
    const std::string& parameter = *context.parameter;
    if (parameter == "Spaces") {
      separator = " ";
    } else if (parameter == "Commas") {
      separator = ", ";
    } else if (parameter == "New Lines") {
      separator = "\n";
    } else {
      // Any other text, the empty one included, is used literally; an empty separator concatenates
      // the lines.
      separator = parameter;
    }
  }
  const std::string input = context.input();
  return step_result_ok(context.step, join(lines_of(input), separator));
}

StepResult action_replace_text(const ActionContext& context) {
  // This reads the state output directly, not context.input(). Example: "aXbX" with find "X" and
  // replacement "-" gives "a-b-", and an empty find on "ab" gives "-a-b-".
  const std::string text = current_output(context);
  const std::string_view find = context.value;
  const std::string_view replacement =
      context.parameter ? std::string_view(*context.parameter) : std::string_view();
  // Cutting at the text to find and joining with the replacement is the
  // same as replacing each occurrence, the empty text to find included.
  return step_result_ok(context.step, join(split_at(text, find), replacement));
}

std::string title_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  // Splitting at single spaces keeps runs of spaces. Only each word's first character is
  // uppercased and the rest is kept as it is, so "hello  wORLD" gives "Hello  WORLD".
  for (std::string_view piece : split_at(text, " ")) {
    if (!first) out.push_back(' ');
    first = false;
    if (piece.empty()) continue;
    std::size_t len = 1;
    while (len < piece.size() && (static_cast<unsigned char>(piece[len]) & 0xC0) == 0x80) ++len;
    out += unicode::to_upper(piece.substr(0, len));
    out += piece.substr(len);
  }
  return out;
}

StepResult action_change_case(const ActionContext& context) {
  const std::string input = context.input();
  if (context.parameter && *context.parameter == "Uppercase") {
    return step_result_ok(context.step, unicode::to_upper(input));
  }
  if (context.parameter && *context.parameter == "Lowercase") {
    return step_result_ok(context.step, unicode::to_lower(input));
  }
  // An absent parameter or any text other than the two names gives title case.
  return step_result_ok(context.step, title_case(input));
}

StepResult action_trim_whitespace(const ActionContext& context) {
  const std::string input = context.input();
  std::vector<std::string_view> kept;
  // Each line is trimmed and blank lines are dropped; the kept lines are rejoined with "\n", so
  // "\r\n" endings also become "\n".
  for (std::string_view line : lines_of(input)) {
    const std::string_view trimmed = unicode::trim(line);
    if (!trimmed.empty()) kept.push_back(trimmed);
  }
  return step_result_ok(context.step, join(kept, "\n"));
}

StepResult action_set_variable(const ActionContext& context) {
  const std::string_view name = unicode::trim(context.value);
  if (name.empty()) return step_result_error_static(context.step, "variable name is empty");
  std::string text;
  // An empty parameter counts as absent and falls back to the current output. insert_or_assign
  // overwrites an earlier value, and the stored text is also the step's output.
  if (context.parameter && !context.parameter->empty()) {
    text = *context.parameter;
  } else {
    text = current_output(context);
  }
  context.state.variables.insert_or_assign(std::string(name), text);
  return step_result_ok(context.step, std::move(text));
}

StepResult action_get_variable(const ActionContext& context) {
  // The name is trimmed the same way set_variable trims it, so " x " finds what "x" stored.
  const std::string name(unicode::trim(context.value));
  const auto found = context.state.variables.find(name);
  if (found == context.state.variables.end()) {
    return step_result_error(context.step, fmt::format("variable '{}' is not set", name));
  }
  return step_result_ok(context.step, found->second);
}

std::size_t random_index(std::size_t count, const EngineServices& services) {
  const auto now = services.now ? services.now() : std::chrono::system_clock::now();
  const auto since_epoch = now.time_since_epoch();
  // A clock before the epoch picks the first item. Otherwise the nanosecond part of the time is
  // taken modulo count, so 123456789 with 4 items gives 1. count must be nonzero, which the
  // caller's empty-list check ensures.
  if (since_epoch.count() < 0) return 0;
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1'000'000'000;
  return static_cast<std::size_t>(nanos) % count;
}

StepResult action_get_list_item(const ActionContext& context) {
  const std::string list = current_output(context);
  std::vector<std::string_view> items;
  for (std::string_view line : lines_of(list)) {
    // Blank lines are skipped, but kept lines are returned untrimmed.
    if (!unicode::trim(line).empty()) items.push_back(line);
  }
  if (items.empty()) {
    return step_result_error_static(context.step, "the current output has no list items");
  }
  const std::string_view selector = unicode::trim(context.value);
  if (selector.empty() || selector == "First Item") {
    return step_result_ok(context.step, std::string(items.front()));
  }
  if (selector == "Last Item") return step_result_ok(context.step, std::string(items.back()));
  if (selector == "Random Item") {
    return step_result_ok(context.step,
                          std::string(items[random_index(items.size(), context.services)]));
  }
  const auto index = parse_index(selector);
  if (!index) {
    return step_result_error_static(
        context.step, "expected 'First Item', 'Last Item', 'Random Item', or a 1-based index");
  }
  // Indexes are 1-based, so "0" and anything past the item count are errors; "+2" is accepted.
  if (*index < 1 || *index > items.size()) {
    return step_result_error(context.step,
                             fmt::format("index {} is out of range (1-{})", *index, items.size()));
  }
  return step_result_ok(context.step, std::string(items[*index - 1]));
}

StepResult action_device_details(const ActionContext& context) {
  const std::string_view key = unicode::trim(context.value);
  const PlatformNames names = build_platform_names();
  if (key == "Platform") return step_result_ok(context.step, std::string(names.os));
  if (key == "App Version") return step_result_ok(context.step, "0.1.0");
  if (key == "Architecture") return step_result_ok(context.step, std::string(names.arch));
  // An empty or unknown key gives every field, one per line.
  return step_result_ok(context.step,
                        fmt::format("os: {}\narch: {}\nfamily: {}\napp: quarvel 0.1.0", names.os,
                                    names.arch, names.family));
}

StepResult action_calculate(const ActionContext& context) {
  auto value = calculate_expression(context.input());
  if (!value) {
    // The calculator's error text is passed on behind a "calculate failed:" prefix.
    return step_result_error(context.step, fmt::format("calculate failed: {}", value.error()));
  }
  return step_result_ok(context.step, format_number(*value));
}

}  // namespace quarvel
