/*
 * Checks the JSON form of the runtime state and of step results. It reads state from text or from
 * an already parsed value, refuses wrong kinds with exact messages, fills defaults and writes keys
 * in a fixed order. State reads either as an object with camelCase keys or as a positional array
 * of up to four entries: variables, step outputs, output, stopped. The write tests read their own
 * output back through the text reader. secure_variables is expected never to be filled from the
 * text or written into it.
 */
#include "engine/runtime.h"

#include <string>

#include <gtest/gtest.h>

#include "step_helpers.h"

namespace quarvel {
namespace {

using testing::make_step;

// One reader case: the input text and either "ok" or the exact error, including its line and
// column suffix.
struct ReadRow {
  std::string text;
  std::string expected;  // "ok" or the error text
};

TEST(RuntimeStateJson, ReadsObjectsAndArraysAndRefusesWrongKinds) {
  // Unknown keys such as "other" are skipped whatever they hold, and an empty object or array is
  // accepted. A fifth array element, a repeated top-level field and any text after the value are
  // refused.
  const ReadRow rows[] = {
      {R"({})", "ok"},
      {R"({"variables":{"a":"1"},"stepOutputs":{"s":"x"},"output":"o","stopped":true})", "ok"},
      {R"({"output":null,"other":[1,2,{"x":null}]})", "ok"},
      {R"([])", "ok"},
      {R"([{"a":"1"},{},"o",true])", "ok"},
      {R"([{"a":"1"},{},"o",true,1])",
       "trailing characters at line 1 column 24"},
      {R"({"stopped":false,"stopped":true})", "duplicate field `stopped` at line 1 column 26"},
      {R"({"stopped":null})", "invalid type: unit value, expected a boolean at line 1 column 15"},
      {R"({"output":5})", "invalid type: integer `5`, expected a string at line 1 column 11"},
      {R"({"variables":{"a":1}})",
       "invalid type: integer `1`, expected a string at line 1 column 19"},
      {R"("state")", "invalid type: string \"state\", expected struct RuntimeState at line 1 column 7"},
      {R"(null)", "invalid type: unit value, expected struct RuntimeState at line 1 column 4"},
      {R"({} x)", "trailing characters at line 1 column 4"},
  };
  for (const auto& row : rows) {
    auto state = read_runtime_state_text(row.text);
    // A successful read is mapped to "ok" so both outcomes compare as one string.
    EXPECT_EQ(state ? std::string("ok") : state.error(), row.expected) << "text: " << row.text;
  }
}

TEST(RuntimeStateJson, FillsFieldsAndDefaults) {
  // Repeated top-level fields are refused above, but a repeated key inside variables is accepted,
  // and the last value ("2") wins.
  auto full = read_runtime_state_text(
      R"({"stepOutputs":{"s":"x"},"variables":{"a":"1","a":"2"},"output":"o","stopped":true})");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->variables, (json::StringMap{{"a", "2"}}));
  EXPECT_EQ(full->step_outputs, (json::StringMap{{"s", "x"}}));
  EXPECT_EQ(full->output, "o");
  EXPECT_TRUE(full->stopped);
  // Nothing in the text can reach secure_variables, so it keeps its empty default.
  EXPECT_TRUE(full->secure_variables.empty());

  // A one-element array fills only variables; output stays unset and stopped stays false.
  auto partial = read_runtime_state_text(R"([{"v":"w"}])");
  ASSERT_TRUE(partial.has_value()) << partial.error();
  EXPECT_EQ(partial->variables, (json::StringMap{{"v", "w"}}));
  EXPECT_EQ(partial->output, std::nullopt);
  EXPECT_FALSE(partial->stopped);

  // A secure-variables key in the page's text is just an unknown key.
  auto sneaky = read_runtime_state_text(R"({"secure_variables":{"k":"v"},"secureVariables":{}})");
  ASSERT_TRUE(sneaky.has_value());
  EXPECT_TRUE(sneaky->secure_variables.empty());
}

TEST(RuntimeStateJson, ReadsParsedValuesWithoutPositions) {
  // Without source text the messages lose the line and column suffix that the text reader adds.
  auto value = json::parse(R"({"stopped":"yes"})");
  ASSERT_TRUE(value.has_value());
  auto state = read_runtime_state_value(*value);
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error(), "invalid type: string \"yes\", expected a boolean");

  // Five elements are one past the four positional fields.
  auto five = json::parse(R"([{},{},null,false,1])");
  ASSERT_TRUE(five.has_value());
  auto too_long = read_runtime_state_value(*five);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error(), "invalid length 5, expected fewer elements in array");
}

TEST(RuntimeStateJson, WritesFourKeysAndNeverTheSecureVariables) {
  RuntimeState state;
  state.variables = {{"name", "va\"lue"}};
  state.step_outputs = {{"step-1", "x\ny"}};
  state.output = std::nullopt;
  state.secure_variables = {{"api_key", "sk-secret"}};
  std::string out;
  // The writer emits the four keys in fixed order, writes an unset output as null and escapes the
  // quote and the newline. secure_variables is left out entirely, which the search for its value
  // confirms.
  write_runtime_state(state, out);
  EXPECT_EQ(out,
            R"({"variables":{"name":"va\"lue"},"stepOutputs":{"step-1":"x\ny"},"output":null,"stopped":false})");
  EXPECT_EQ(out.find("sk-secret"), std::string::npos);

  state.output = "o";
  state.stopped = true;
  out.clear();
  write_runtime_state(state, out);
  // A written state must read back with equal fields.
  auto back = read_runtime_state_text(out);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->variables, state.variables);
  EXPECT_EQ(back->step_outputs, state.step_outputs);
  EXPECT_EQ(back->output, "o");
  EXPECT_TRUE(back->stopped);
}

TEST(StepResultJson, WritesTheCompactForm) {
  // The step's value "1/0" is never evaluated: each row builds its result directly, so only the
  // constructors and the writer are under test.
  const ShortcutStep step = make_step("calculate", "1/0", std::nullopt, "step-3");
  struct Row {
    StepResult result;
    std::string expected;
  };
  // Every form carries all five keys. Ok results have a null message, the error forms have a null
  // output, and skipped and unsupported carry fixed messages.
  const Row rows[] = {
      {step_result_ok(step, "7"),
       R"({"stepId":"step-3","type":"calculate","status":"ok","output":"7","message":null})"},
      {step_result_ok(step, std::nullopt),
       R"({"stepId":"step-3","type":"calculate","status":"ok","output":null,"message":null})"},
      {step_result_error(step, "calculate failed: division by zero"),
       R"({"stepId":"step-3","type":"calculate","status":"error","output":null,"message":"calculate failed: division by zero"})"},
      {step_result_error_static(step, "x"),
       R"({"stepId":"step-3","type":"calculate","status":"error","output":null,"message":"x"})"},
      {step_result_skipped(step),
       R"({"stepId":"step-3","type":"calculate","status":"skipped","output":null,"message":"shortcut stopped"})"},
      {step_result_unsupported(step),
       R"({"stepId":"step-3","type":"calculate","status":"unsupported","output":null,"message":"not supported in headless/MCP execution"})"},
  };
  for (const auto& row : rows) {
    // Starting from a non-empty string checks that write_step_result appends rather than
    // replacing.
    std::string out = "prefix:";
    write_step_result(row.result, out);
    EXPECT_EQ(out, "prefix:" + row.expected);
  }
}

}  // namespace
}  // namespace quarvel
