#include "engine/step_inputs.h"

#include <string>

#include <gtest/gtest.h>

#include "step_helpers.h"

namespace quarvel {
namespace {

using testing::make_step;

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
  EXPECT_EQ(render_template("{input}", state), "");
  EXPECT_EQ(render_template("[{input}]", state), "[]");

  state.output = "{input} {city} {step:k}";
  state.variables = {{"city", "Rome"}};
  state.step_outputs = {{"k", "v"}};
  // The current output's own tokens: {input} stays, the others are filled.
  EXPECT_EQ(render_template("{input}", state), "{input} Rome v");
}

TEST(RenderTemplate, ValuesHoldingTheirOwnTokenTerminate) {
  RuntimeState state;
  state.variables = {{"x", "{x}{x}"}};
  state.step_outputs = {{"k", "{step:k}"}};
  EXPECT_EQ(render_template("{x}", state), "{x}{x}");
  EXPECT_EQ(render_template("{step:k}-{x}", state), "{step:k}-{x}{x}");
}

TEST(RenderTemplate, NeverInsertsSecureVariables) {
  RuntimeState state;
  state.secure_variables = {{"token", "hunter2"}};
  state.output = "{token}";
  EXPECT_EQ(render_template("{token} {input}", state), "{token} {token}");
}

TEST(ValueOrInput, FallsBackToTheCurrentOutputForBlankOrShortcutInput) {
  RuntimeState state;
  state.output = "current";
  EXPECT_EQ(value_or_input("", state), "current");
  EXPECT_EQ(value_or_input(" \t\u00a0\u3000", state), "current");
  EXPECT_EQ(value_or_input("  Shortcut Input  ", state), "current");
  EXPECT_EQ(value_or_input("shortcut input", state), "shortcut input");
  EXPECT_EQ(value_or_input("  a  ", state), "  a  ");

  RuntimeState empty;
  EXPECT_EQ(value_or_input("Shortcut Input", empty), "");
}

TEST(StepParam, RendersAndTreatsBlankAsAbsent) {
  RuntimeState state;
  state.variables = {{"host", "example.org"}, {"blank", "  "}};
  ShortcutStep step = make_step("web-request", "");
  step.params = {{"url", "https://{host}/"}, {"spaces", "   "}, {"padded", " a "},
                 {"renders_blank", "{blank}"}};
  EXPECT_EQ(step_param(step, state, "url"), "https://example.org/");
  EXPECT_EQ(step_param(step, state, "spaces"), std::nullopt);
  EXPECT_EQ(step_param(step, state, "padded"), " a ");
  EXPECT_EQ(step_param(step, state, "renders_blank"), std::nullopt);
  EXPECT_EQ(step_param(step, state, "missing"), std::nullopt);
  EXPECT_EQ(step_param(step, state, "URL"), std::nullopt);
}

TEST(ResolveStepPath, KeepsAbsolutePathsAndJoinsTheRestToTheVault) {
  const std::filesystem::path vault = "/home/u/vault";
  EXPECT_EQ(resolve_step_path(vault, "notes/a.txt"), "/home/u/vault/notes/a.txt");
  EXPECT_EQ(resolve_step_path(vault, "/tmp/x.txt"), "/tmp/x.txt");
  EXPECT_EQ(resolve_step_path("/home/u/vault/", "a.txt"), "/home/u/vault/a.txt");
  EXPECT_EQ(resolve_step_path(vault, "../out.txt"), "/home/u/vault/../out.txt");
  EXPECT_EQ(resolve_step_path(vault, " a.txt"), "/home/u/vault/ a.txt");
}

}  // namespace
}  // namespace quarvel
