// The text, list and variable actions, driven through execute_step.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/builtin_actions.h"
#include "engine/runner.h"
#include "step_helpers.h"

namespace quarvel {
namespace {

using testing::FakeClock;
using testing::make_step;

// One table case for check: the action type, the step's value, its optional parameter, the output
// before the step and the expected result.
struct Row {
  std::string type;
  std::string value;
  // An absent parameter is not the same as an empty one: the split rows show that no parameter
  // splits on new lines, while "" splits into characters.
  std::optional<std::string> parameter;
  std::optional<std::string> current;  // the current output before the step
  std::string expected;                // the output, or "error: <message>"
};

// Shares one RuntimeState and one FakeClock between the helpers, so waits are recorded in
// clock.slept and Random Item reads clock.now instead of the real time.
class ActionTest : public ::testing::Test {
 protected:
  // Runs one step against the fixture's own state, so changes to variables and output carry over
  // to the next call in the same test; the remaining arguments are the same for every test here.
  StepResult run(const ShortcutStep& step) {
    const EngineServices services = clock.services();
    return execute_step(step, state, {}, "/vault", 0, services);
  }
  // Resets the state first so that no row sees variables or output left by an earlier row. An
  // error becomes "error: " plus its message. Any other result must be ok with no message, and a
  // result without output reads "<no output>", which no expected string uses, so that case fails
  // visibly.
  std::string run_row(const Row& row) {
    state = RuntimeState{};
    state.output = row.current;
    const StepResult result = run(make_step(row.type, row.value, row.parameter));
    if (result.status == StepStatus::error) return "error: " + result.message.value_or("");
    EXPECT_EQ(result.status, StepStatus::ok);
    EXPECT_EQ(result.message, std::nullopt);
    return result.output.value_or("<no output>");
  }
  void check(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
      EXPECT_EQ(run_row(row), row.expected)
          << row.type << " value='" << row.value << "' parameter='"
          << row.parameter.value_or("<none>") << "' current='" << row.current.value_or("<none>")
          << "'";
    }
  }

  RuntimeState state;
  FakeClock clock;
};

// text sets the output even when the value is empty. get-text given " Shortcut Input " keeps the
// current output "old". show-result keeps the current output for a blank value, and outputs a
// non-blank value such as " x " untrimmed.
TEST_F(ActionTest, TextGetTextShowResult) {
  check({
      {"text", "", std::nullopt, std::nullopt, ""},
      {"text", "hello", std::nullopt, "old", "hello"},
      {"get-text", " Shortcut Input ", std::nullopt, "old", "old"},
      {"show-result", "  ", std::nullopt, "old", "old"},
      {"show-result", " x ", std::nullopt, "old", " x "},
  });
  // check only resets the state inside run_row, so this reset is needed before showing that empty
  // text gives an engaged optional holding "" rather than nullopt.
  state = RuntimeState{};
  run(make_step("text", ""));
  EXPECT_EQ(state.output, "");  // the empty text, not absent
}

// With no parameter the split is on new lines: CRLF counts as one break, a trailing newline adds
// no item and a lone CR is not a break. Spaces and custom separators keep empty pieces, including
// a trailing one. "" splits per code point with empty items at both ends, so é stays one item.
// "aaa" split by "aa" gives "" and "a", because matches don't overlap. Lowercase "commas" leaves
// the text whole.
TEST_F(ActionTest, Split) {
  check({
      {"split", "a,b,,c", "Commas", std::nullopt, "a\nb\n\nc"},
      {"split", "a, b", "Commas", std::nullopt, "a\n b"},
      {"split", "x\r\ny\n", std::nullopt, std::nullopt, "x\ny"},
      {"split", "x\r\ny\n", "New Lines", std::nullopt, "x\ny"},
      {"split", "a\rb", std::nullopt, std::nullopt, "a\rb"},
      {"split", "a  b ", "Spaces", std::nullopt, "a\n\nb\n"},
      {"split", "abc", "", std::nullopt, "\na\nb\nc\n"},
      {"split", "h\u00e9", "", std::nullopt, "\nh\n\u00e9\n"},
      {"split", "a--b----c", "--", std::nullopt, "a\nb\n\nc"},
      {"split", "aaa", "aa", std::nullopt, "\na"},
      {"split", "abc", "commas", std::nullopt, "abc"},
      {"split", "", "Commas", "", ""},
  });
}

// Words splits on runs of whitespace, including U+3000 and a trailing newline. Characters counts
// code points, so "héllo" (6 bytes) is 5 and the emoji is 1. Items, and no parameter, count lines:
// "a\n\nb\n" counts the empty middle line but not the trailing newline, giving 3. Lowercase
// "words" counts as items. Empty input is 0 in every mode.
TEST_F(ActionTest, Count) {
  check({
      {"count", "one   two\u3000three\n", "Words", std::nullopt, "3"},
      {"count", "h\u00e9llo", "Characters", std::nullopt, "5"},
      {"count", "\U0001F600", "Characters", std::nullopt, "1"},
      {"count", "a\n\nb\n", std::nullopt, std::nullopt, "3"},
      {"count", "a\n\nb\n", "Items", std::nullopt, "3"},
      {"count", "a\nb", "words", std::nullopt, "2"},
      {"count", "", "Words", std::nullopt, "0"},
      {"count", "", "Characters", std::nullopt, "0"},
      {"count", "", std::nullopt, std::nullopt, "0"},
  });
}

// The value is split into lines first: CRLF is one break and a trailing newline is dropped. The
// lines are then joined with ", " for Commas, one space for Spaces (so an empty line leaves two
// spaces), nothing for "", a new line when there is no parameter, and any other parameter such as
// " | " taken literally.
TEST_F(ActionTest, CombineText) {
  check({
      {"combine-text", "a\nb\nc", "Commas", std::nullopt, "a, b, c"},
      {"combine-text", "a\nb\nc", "", std::nullopt, "abc"},
      {"combine-text", "a\n\nc", "Spaces", std::nullopt, "a  c"},
      {"combine-text", "a\r\nb\n", std::nullopt, std::nullopt, "a\nb"},
      {"combine-text", "a\nb", "New Lines", std::nullopt, "a\nb"},
      {"combine-text", "a\nb", " | ", std::nullopt, "a | b"},
  });
}

// The value is the search text and the parameter is the replacement; both apply to the current
// output. An empty search inserts the replacement at every boundary ("ab" gives "-a-b-"). Matches
// run left to right without overlap ("aaa" with "aa" gives "ba"). No parameter deletes the
// matches. The search is untrimmed, and "Shortcut Input" is matched as literal text: "Shortcut
// Input!" becomes "x!", not "x".
TEST_F(ActionTest, ReplaceTextWorksOnTheCurrentOutput) {
  check({
      {"replace-text", "", "x", std::nullopt, "x"},
      {"replace-text", "", "-", "ab", "-a-b-"},
      {"replace-text", "o", "0", "foo boo", "f00 b00"},
      {"replace-text", "aa", "b", "aaa", "ba"},
      {"replace-text", "o", std::nullopt, "foo", "f"},
      {"replace-text", "Shortcut Input", "x", "Shortcut Input!", "x!"},
      {"replace-text", " o", "_", "fo o", "fo_"},
  });
}

// Uppercase uses full mappings, so ß becomes SS. Lowercase gives final ς at the end of a word and
// σ elsewhere, including a one-letter Σ. Title, no parameter, or an unrecognised name such as
// lowercase "uppercase" capitalise the first character and each character after a space, leaving
// the rest unchanged ("wORLD" stays "WORLD"). A tab or newline does not start a word.
TEST_F(ActionTest, ChangeCase) {
  check({
      {"change-case", "stra\u00dfe", "Uppercase", std::nullopt, "STRASSE"},
      {"change-case", "\u039f\u0394\u039f\u03a3", "Lowercase", std::nullopt,
       "\u03bf\u03b4\u03bf\u03c2"},
      {"change-case", "\u03a3\u0391 \u03a3", "Lowercase", std::nullopt, "\u03c3\u03b1 \u03c3"},
      {"change-case", "hello  wORLD", std::nullopt, std::nullopt, "Hello  WORLD"},
      {"change-case", "a\tb c\nd", "Title", std::nullopt, "A\tb C\nd"},
      {"change-case", " \u00dfa \u00e9t\u00e9", std::nullopt, std::nullopt, " SSa \u00c9t\u00e9"},
      {"change-case", "mixed", "uppercase", std::nullopt, "Mixed"},
  });
}

// Each line is trimmed at both ends, including U+00A0, U+3000 and the CR of CRLF. Lines left empty
// are dropped, so input that is all whitespace gives "".
TEST_F(ActionTest, TrimWhitespace) {
  check({
      {"trim-whitespace", "  a  \n\n \t\n\u00a0b\u3000\r\nc", std::nullopt, std::nullopt, "a\nb\nc"},
      {"trim-whitespace", " \n ", std::nullopt, std::nullopt, ""},
  });
}

// The value is trimmed and parsed as a decimal number, with an optional "+", a leading or trailing
// dot and an exponent. Text that doesn't parse or parses only partly ("20s", "1e", "."), hex,
// negatives, NaN, "" and 1e-400 all give 0. Anything over 60, including Infinity, is clamped to
// 60, and the output reports the clamped number.
TEST_F(ActionTest, WaitClampsAndNeverReadsTheCurrentOutput) {
  struct WaitRow {
    std::string value;
    double slept;
    std::string output;
  };
  const WaitRow rows[] = {
      {"abc", 0, "waited 0 second(s)"},     {"-3", 0, "waited 0 second(s)"},
      {"nan", 0, "waited 0 second(s)"},     {"-inf", 0, "waited 0 second(s)"},
      {"90", 60, "waited 60 second(s)"},    {"1e3", 60, "waited 60 second(s)"},
      {"Infinity", 60, "waited 60 second(s)"},
      {"0.5", 0.5, "waited 0.5 second(s)"}, {" 2 ", 2, "waited 2 second(s)"},
      {"2.", 2, "waited 2 second(s)"},      {".25", 0.25, "waited 0.25 second(s)"},
      {"+1.5E0", 1.5, "waited 1.5 second(s)"},
      {"20s", 0, "waited 0 second(s)"},     {"1e", 0, "waited 0 second(s)"},
      {".", 0, "waited 0 second(s)"},       {"0x10", 0, "waited 0 second(s)"},
      {"1e-400", 0, "waited 0 second(s)"},  {"", 0, "waited 0 second(s)"},
  };
  // The current output is set to "30", itself a valid number, so a wait that read the output
  // instead of its value would show up as a 30-second sleep.
  for (const auto& row : rows) {
    clock.slept.clear();
    state = RuntimeState{};
    state.output = "30";
    const StepResult result = run(make_step("wait", row.value));
    EXPECT_EQ(result.output, row.output) << row.value;
    // An empty record counts as 0, so a zero wait passes whether or not it records a sleep; only
    // the first recorded sleep is compared.
    const double slept = clock.slept.empty() ? 0 : clock.slept.front();
    EXPECT_EQ(slept, row.slept) << row.value;
    EXPECT_EQ(state.output, "30") << "wait keeps the current output";
  }
}

// The name is trimmed and must not be empty. The stored value and the output are the parameter
// when it is present and non-empty, otherwise the current output (or "" when there is none). A
// whitespace-only parameter "  " is stored as it is.
TEST_F(ActionTest, SetAndGetVariable) {
  check({
      {"set-variable", " \t", "x", std::nullopt, "error: variable name is empty"},
      {"set-variable", "name", std::nullopt, std::nullopt, ""},
      {"set-variable", "name", std::nullopt, "cur", "cur"},
      {"set-variable", "name", "", "cur", "cur"},
      {"set-variable", "name", "  ", "cur", "  "},
      {"get-variable", "nope", std::nullopt, std::nullopt, "error: variable 'nope' is not set"},
  });

  // set-variable returns the value but leaves state.output alone, while get-variable also makes
  // the value the current output. Names are trimmed on both sides and looked up case-sensitively,
  // so "City" fails, and secure variables can't be read through get-variable.
  state = RuntimeState{};
  state.output = "kept";
  state.secure_variables = {{"api_key", "sk"}};
  EXPECT_EQ(run(make_step("set-variable", "  city ", std::string("Paris"))).output, "Paris");
  EXPECT_EQ(state.variables.at("city"), "Paris");
  EXPECT_EQ(state.output, "kept");

  const StepResult got = run(make_step("get-variable", " city "));
  EXPECT_EQ(got.output, "Paris");
  EXPECT_EQ(state.output, "Paris");

  const StepResult secret = run(make_step("get-variable", "api_key"));
  EXPECT_EQ(secret.message, "variable 'api_key' is not set");
  EXPECT_EQ(state.output, "Paris") << "a failing step keeps the current output";
  EXPECT_EQ(run(make_step("get-variable", "City")).status, StepStatus::error);
}

// The selector is trimmed, and an empty one means First Item. Names are case-sensitive. An index
// is 1-based ASCII decimal with an optional "+". The largest 64-bit value still reports a range
// error, but one more than it fails to parse and gets the selector error. The no-items check runs
// before the selector is parsed, as the "x" row on a whitespace-only list shows.
TEST_F(ActionTest, GetListItem) {
  // The empty middle line is skipped, but " b " keeps its spaces, so the list has exactly two
  // items.
  const std::string list = "a\n\n b \n";
  const std::string bad_selector =
      "error: expected 'First Item', 'Last Item', 'Random Item', or a 1-based index";
  check({
      {"get-list-item", "", std::nullopt, list, "a"},
      {"get-list-item", "First Item", std::nullopt, list, "a"},
      {"get-list-item", " Last Item ", std::nullopt, list, " b "},
      {"get-list-item", "2", std::nullopt, list, " b "},
      {"get-list-item", "+1", std::nullopt, list, "a"},
      {"get-list-item", "3", std::nullopt, list, "error: index 3 is out of range (1-2)"},
      {"get-list-item", "0", std::nullopt, list, "error: index 0 is out of range (1-2)"},
      {"get-list-item", "18446744073709551615", std::nullopt, list,
       "error: index 18446744073709551615 is out of range (1-2)"},
      {"get-list-item", "18446744073709551616", std::nullopt, list, bad_selector},
      {"get-list-item", "-1", std::nullopt, list, bad_selector},
      {"get-list-item", "x", std::nullopt, list, bad_selector},
      {"get-list-item", "+", std::nullopt, list, bad_selector},
      {"get-list-item", "1 ", std::nullopt, list, "a"},
      {"get-list-item", "1 2", std::nullopt, list, bad_selector},
      {"get-list-item", "first item", std::nullopt, list, bad_selector},
      {"get-list-item", "\u0661", std::nullopt, list, bad_selector},  // Arabic-Indic one
      {"get-list-item", "1", std::nullopt, std::nullopt,
       "error: the current output has no list items"},
      {"get-list-item", "x", std::nullopt, " \n\t\n", "error: the current output has no list items"},
  });
}

// The index comes from the sub-second part of clock.now: 4 ns past a whole second with three items
// picks index 1. A time 5 ns before the epoch picks the first item, and a one-item list always
// gives 0.
TEST_F(ActionTest, RandomItemUsesTheSubSecondClock) {
  state.output = "a\nb\nc";
  clock.now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000) +
                                                    std::chrono::nanoseconds(4));
  EXPECT_EQ(run(make_step("get-list-item", "Random Item")).output, "b");  // 4 % 3 == 1
  // The list is set again so that the second draw reads the same three items.
  state.output = "a\nb\nc";
  clock.now = std::chrono::system_clock::time_point(-std::chrono::nanoseconds(5));
  EXPECT_EQ(run(make_step("get-list-item", "Random Item")).output, "a");
  EXPECT_EQ(random_index(1, clock.services()), 0u);
}

// The summary line for arch takes the value from build_platform_names, and the arch value itself
// is only checked on x86_64 builds. The selector is trimmed and case-sensitive. Platform, App
// Version and Architecture each give one field; anything else, including lowercase "platform" or
// an empty value, gives the four-line summary. The current output is never read as the selector.
TEST_F(ActionTest, DeviceDetailsReportsTheLinuxBuild) {
  const PlatformNames names = build_platform_names();
  EXPECT_EQ(names.os, "linux");
  EXPECT_EQ(names.family, "unix");
#if defined(__x86_64__)
  EXPECT_EQ(names.arch, "x86_64");
#endif
  const std::string summary = "os: linux\narch: " + std::string(names.arch) +
                              "\nfamily: unix\napp: quarvel 0.1.0";
  check({
      {"device-details", "  Platform ", std::nullopt, std::nullopt, "linux"},
      {"device-details", "App Version", std::nullopt, std::nullopt, "0.1.0"},
      {"device-details", "Architecture", std::nullopt, std::nullopt, std::string(names.arch)},
      {"device-details", "platform", std::nullopt, std::nullopt, summary},
      {"device-details", "", std::nullopt, "Platform", summary},
  });
}

// "Shortcut Input" is replaced by the current output before evaluation, so "6*7" gives "42".
// Evaluator errors come back prefixed "calculate failed: ", and 1000 open parentheses stop at the
// 256-level limit.
TEST_F(ActionTest, CalculateWrapsErrorsAndReadsTheInput) {
  check({
      {"calculate", "Shortcut Input", std::nullopt, "6*7", "42"},
      {"calculate", "", std::nullopt, std::nullopt, "error: calculate failed: expected a number or '('"},
      {"calculate", "1/0", std::nullopt, std::nullopt, "error: calculate failed: division by zero"},
      {"calculate", std::string(1000, '('), std::nullopt, std::nullopt,
       "error: calculate failed: expression nested deeper than 256 levels"},
  });
  state = RuntimeState{};
  state.output = "6*7";
  run(make_step("calculate", "Shortcut Input"));
  EXPECT_EQ(state.output, "42");
  run(make_step("calculate", "1 +"));
  EXPECT_EQ(state.output, "42") << "a failed calculation keeps the current output";
}

}  // namespace
}  // namespace quarvel
