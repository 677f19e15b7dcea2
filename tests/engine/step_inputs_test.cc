/*
 * Tests how step text is filled in from the runtime state, and how step values, params and paths
 * are read. render_template fills {input} with the current output, then {step:id} tokens from step
 * outputs, then {name} tokens from variables, one pass for each kind. A reference renderer built
 * from plain whole-text passes is compared against it over thousands of generated texts. Later
 * tests drive the size bound: render_template throws std::length_error, and execute_step turns
 * that into a step error.
 */
#include "engine/step_inputs.h"

#include <stdexcept>
#include <vector>

#include "engine/runner.h"

#include <string>

#include <gtest/gtest.h>

#include "step_helpers.h"

namespace quarvel {
namespace {

using testing::make_step;

// Shared fixture. Step output "holder" holds a variable token, and the secure variable checks that
// it is never inserted.
RuntimeState sample_state() {
  RuntimeState state;
  state.output = "42";
  state.step_outputs = {{"step-1", "first"}, {"s1", "by id"}, {"holder", "{city}"}};
  state.variables = {{"city", "Paris"}, {"input", "variable named input"}, {"a b", "spaced"}};
  state.secure_variables = {{"api_key", "sk-secret"}};
  return state;
}

struct RenderRow {
  std::string text;
  std::string expected;
};

TEST(RenderTemplate, ReplacesInputThenStepOutputsThenVariables) {
  const RuntimeState state = sample_state();
  // Tokens are case-sensitive and unknown tokens stay as written. A lone brace or an empty pair is
  // left alone, and in "{{city}}" only the inner token matches, leaving the outer braces.
  const RenderRow rows[] = {
      {"no braces } step: here", "no braces } step: here"},
      {"{input}", "42"},
      {"Result: {input}", "Result: 42"},
      {"{input}{input}", "4242"},
      {"{step:step-1}", "first"},
      {"{step:s1} and {step:step-1}", "by id and first"},
      {"{step:missing}", "{step:missing}"},
      {"{STEP:step-1}", "{STEP:step-1}"},
      {"Hello {city}", "Hello Paris"},
      {"Hello {City}", "Hello {City}"},
      {"{a b}", "spaced"},
      // The step output holds a variable token, which the variable pass fills.
      {"{step:holder}", "Paris"},
      // "{input}" is the current output, never a variable of that name.
      {"{input}", "42"},
      {"{api_key}", "{api_key}"},
      {"{", "{"},
      {"{}", "{}"},
      {"{{city}}", "{Paris}"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(render_template(row.text, state), row.expected) << "text: " << row.text;
  }
}

TEST(RenderTemplate, MissingCurrentOutputIsEmptyAndInsertedInputIsNotSearchedForInput) {
  RuntimeState state;
  // An unset output renders as empty text rather than leaving the token in place.
  EXPECT_EQ(render_template("{input}", state), "");
  EXPECT_EQ(render_template("[{input}]", state), "[]");

  // The inserted output is not searched again for {input}, so it cannot recurse, but the later
  // passes still fill its step and variable tokens.
  state.output = "{input} {city} {step:k}";
  state.variables = {{"city", "Rome"}};
  state.step_outputs = {{"k", "v"}};
  // The current output's own tokens: {input} stays, the others are filled.
  EXPECT_EQ(render_template("{input}", state), "{input} Rome v");
}

TEST(RenderTemplate, ValuesHoldingTheirOwnTokenTerminate) {
  RuntimeState state;
  // Within one pass a value is not rescanned for its own token, so a value that contains itself is
  // inserted once instead of looping.
  state.variables = {{"x", "{x}{x}"}};
  state.step_outputs = {{"k", "{step:k}"}};
  EXPECT_EQ(render_template("{x}", state), "{x}{x}");
  EXPECT_EQ(render_template("{step:k}-{x}", state), "{step:k}-{x}{x}");
}

TEST(RenderTemplate, NeverInsertsSecureVariables) {
  RuntimeState state;
  state.secure_variables = {{"token", "hunter2"}};
  state.output = "{token}";
  // Secure variables are not consulted, even when a {token} arrives through the current output.
  EXPECT_EQ(render_template("{token} {input}", state), "{token} {token}");
}

// The renderer as a plain sequence of whole passes, entry by entry in the
// maps' own order; the real one takes short cuts that must not show.
std::string reference_render(std::string text, const RuntimeState& state) {
  // Scanning resumes after each inserted value, so one pass never matches inside text it has just
  // inserted, while later passes do see earlier insertions.
  auto replace_all = [&](const std::string& token, const std::string& value) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, from)) {
      out.append(text, from, at - from);
      out += value;
      from = at + token.size();
    }
    out.append(text, from);
    text = std::move(out);
  };
  // With no '{' no token can match, so the text is returned at once.
  if (text.find('{') == std::string::npos) return text;
  replace_all("{input}", state.output.value_or(""));
  for (const auto& [key, value] : state.step_outputs) replace_all("{step:" + key + "}", value);
  for (const auto& [name, value] : state.variables) replace_all("{" + name + "}", value);
  return text;
}

TEST(RenderTemplate, AgreesWithWholePassesOnTrickyTokens) {
  // Keys and values are chosen so that tokens span piece boundaries, values complete or open
  // tokens, and one key is empty.
  const std::vector<std::pair<std::string, std::string>> outputs = {
      {"a", "b"},     {"b", "B"},          {"a}b", "AB"}, {"{step:a", "X"}, {"x", "ep:a}"},
      {"y", "{step:"}, {"z", "st"},         {"w", "}"},    {"step-1", "one"}, {"k", "a}"},
      {"c", "{c}"},   {"", "empty"},       {"q", "{"}};
  const std::string pieces[] = {"{step:", "a", "b", "}", "{", "x", "y", "z", "w", "k", "c",
                                "st", "ep:", " ", "{input}", "{step:y}", "}a}", "{step:q}",
                                "{step:x}", "{step:a}b}"};
  // Every text of up to three pieces.
  std::vector<std::string> texts = {""};
  // Each round appends every piece to every text so far, earlier ones included, so after three
  // rounds the list holds 21^3 = 9261 texts, with repeats.
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> longer;
    for (const auto& t : texts) {
      for (const auto& p : pieces) longer.push_back(t + p);
    }
    texts.insert(texts.end(), longer.begin(), longer.end());
  }
  // The maps' order decides some results, so try many orders.
  for (std::size_t rotation = 0; rotation < outputs.size(); ++rotation) {
    RuntimeState state;
    // The current output itself holds a step token, so the step pass must fill what {input} put
    // in.
    state.output = "{step:b}";
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      state.step_outputs.insert(outputs[(i + rotation) % outputs.size()]);
    }
    state.variables = {{"c", "C"}, {"step:a", "V"}, {"b}", "Q"}};
    for (const auto& text : texts) {
      ASSERT_EQ(render_template(text, state), reference_render(text, state))
          << "text: " << text << " rotation " << rotation;
    }
  }
}

TEST(ValueOrInput, FallsBackToTheCurrentOutputForBlankOrShortcutInput) {
  RuntimeState state;
  state.output = "current";
  // Blank text, including non-ASCII Unicode spaces, and "Shortcut Input" after trimming both fall
  // back to the output. The match is case-sensitive, and other values come back untrimmed.
  EXPECT_EQ(value_or_input("", state), "current");
  EXPECT_EQ(value_or_input(" \t\u00a0\u3000", state), "current");
  EXPECT_EQ(value_or_input("  Shortcut Input  ", state), "current");
  EXPECT_EQ(value_or_input("shortcut input", state), "shortcut input");
  EXPECT_EQ(value_or_input("  a  ", state), "  a  ");

  RuntimeState empty;
  // With no current output the fallback is empty text.
  EXPECT_EQ(value_or_input("Shortcut Input", empty), "");
}

TEST(StepParam, RendersAndTreatsBlankAsAbsent) {
  RuntimeState state;
  state.variables = {{"host", "example.org"}, {"blank", "  "}};
  ShortcutStep step = make_step("web-request", "");
  step.params = {{"url", "https://{host}/"}, {"spaces", "   "}, {"padded", " a "},
                 {"renders_blank", "{blank}"}};
  // Params are rendered first and then count as absent when blank, so "{blank}" rendering to
  // spaces gives nullopt. Names are case-sensitive, and non-blank values keep their spaces.
  EXPECT_EQ(step_param(step, state, "url"), "https://example.org/");
  EXPECT_EQ(step_param(step, state, "spaces"), std::nullopt);
  EXPECT_EQ(step_param(step, state, "padded"), " a ");
  EXPECT_EQ(step_param(step, state, "renders_blank"), std::nullopt);
  EXPECT_EQ(step_param(step, state, "missing"), std::nullopt);
  EXPECT_EQ(step_param(step, state, "URL"), std::nullopt);
}

TEST(ResolveStepPath, KeepsAbsolutePathsAndJoinsTheRestToTheVault) {
  const std::filesystem::path vault = "/home/u/vault";
  // Relative paths are joined without normalizing, so ".." and a leading space survive. A trailing
  // slash on the vault adds no second slash.
  EXPECT_EQ(resolve_step_path(vault, "notes/a.txt"), "/home/u/vault/notes/a.txt");
  EXPECT_EQ(resolve_step_path(vault, "/tmp/x.txt"), "/tmp/x.txt");
  EXPECT_EQ(resolve_step_path("/home/u/vault/", "a.txt"), "/home/u/vault/a.txt");
  EXPECT_EQ(resolve_step_path(vault, "../out.txt"), "/home/u/vault/../out.txt");
  EXPECT_EQ(resolve_step_path(vault, " a.txt"), "/home/u/vault/ a.txt");
}

}  // namespace
}  // namespace quarvel

namespace quarvel {
namespace {

// Each variable names the next one (in the map's own pass order) twice, so
// every pass doubles the text: 41 of them would need 2^40 bytes, and eight
// ending in 1 MiB need 128 MiB.
RuntimeState doubling_chain(std::size_t length, const std::string& tail = "x") {
  RuntimeState state;
  // Names are entered first so that the map's own iteration order can be read into order, whatever
  // that order is; the values are then chained along it.
  for (std::size_t i = 0; i < length; ++i) state.variables["v" + std::to_string(i)] = "";
  std::vector<std::string> order;
  for (const auto& [name, value] : state.variables) order.push_back(name);
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    state.variables[order[i]] = "{" + order[i + 1] + "}{" + order[i + 1] + "}";
  }
  state.variables[order.back()] = tail;
  // With length 10 and tail "x", each of the nine chained passes doubles the text, giving 2^9 =
  // 512 copies of x.
  state.output = "{" + order.front() + "}";
  return state;
}

TEST(RenderTemplate, TextThatWouldGrowWithoutBoundFailsTheStep) {
  RuntimeState small = doubling_chain(10);
  EXPECT_EQ(render_template("{input}", small), std::string(512, 'x'));

  // Length 8 with a 1 MiB tail would reach 2^7 = 128 MiB, twice the 64 MiB bound.
  RuntimeState state = doubling_chain(8, std::string(std::size_t{1} << 20, 'x'));
  EXPECT_THROW((void)render_template("{input}", state), std::length_error);

  const ShortcutStep step = make_step("text", "{input}");
  // execute_step catches the throw, reports the bound and leaves the current output as it was
  // before the step.
  const StepResult result = execute_step(step, state, {}, "/tmp", 0);
  EXPECT_EQ(result.status, StepStatus::error);
  EXPECT_EQ(result.message, "step failed: braces tokens make the text larger than 64 MiB");
  // begin() is the first name in pass order, the same name as order.front().
  EXPECT_EQ(state.output, "{" + state.variables.begin()->first + "}");
}

TEST(RenderTemplate, OneStepTokenObeysTheSameBound) {
  // 40 MiB of current output and a 40 MiB step output: one step token takes
  // the lookup path, two take the passes; both refuse the 80 MiB text.
  RuntimeState state;
  state.output = std::string(std::size_t{40} << 20, 'x');
  state.step_outputs["a"] = std::string(std::size_t{40} << 20, 'y');
  state.step_outputs["b"] = "b";
  // 40 MiB + 40 MiB = 80 MiB exceeds 64 MiB on both paths, while one 40 MiB token alone fits.
  EXPECT_THROW((void)render_template("{input}{step:a}", state), std::length_error);
  EXPECT_THROW((void)render_template("{input}{step:a}{step:b}", state), std::length_error);
  EXPECT_EQ(render_template("{step:a}", state).size(), std::size_t{40} << 20);
}

}  // namespace
}  // namespace quarvel
