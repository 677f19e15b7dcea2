/*
 * Pins the JSON form of Shortcut records both ways. The pretty and compact writers must produce
 * exact texts with a fixed key order, null for an absent description or parameter, and params only
 * when non-empty. Written records must read back equal through read_shortcut_text and through
 * json::parse followed by read_shortcut_value. The text reader reports the first fault met, in
 * text order, with line and column. It also accepts positional arrays: eight members for a
 * shortcut, five or six for a step. The value reader reports faults without positions and visits
 * keys in sorted order.
 */
#include "vault/shortcut.h"

#include <gtest/gtest.h>

#include <string>

namespace quarvel {
namespace {

// Baseline record in which step-1 has no params and step-2 has one. The step initializers list id,
// type, title, value, parameter and params in that order, as the expected texts confirm.
Shortcut demo() {
  Shortcut s;
  s.id = "demo";
  s.name = "demo";
  s.icon = "command";
  s.color = "blue";
  s.actions_count = 2;
  s.category = "Starter Shortcuts";
  s.steps.push_back({"step-1", "text", "Text", "hello", std::nullopt, {}});
  s.steps.push_back({"step-2", "run-shell-command", "Run Shell Script", "", std::nullopt, {{"command", "dir"}}});
  return s;
}

// Pretty output from indent level 0 uses two spaces per level and writes absent description and
// parameter as null. It writes params only for step-2, whose map is not empty.
TEST(ShortcutJson, PrettyFormIsExact) {
  std::string out;
  write_shortcut_pretty(demo(), out, 0);
  EXPECT_EQ(out, R"({
  "id": "demo",
  "name": "demo",
  "icon": "command",
  "color": "blue",
  "actionsCount": 2,
  "description": null,
  "category": "Starter Shortcuts",
  "steps": [
    {
      "id": "step-1",
      "type": "text",
      "title": "Text",
      "value": "hello",
      "parameter": null
    },
    {
      "id": "step-2",
      "type": "run-shell-command",
      "title": "Run Shell Script",
      "value": "",
      "parameter": null,
      "params": {
        "command": "dir"
      }
    }
  ]
})");
}

TEST(ShortcutJson, CompactFormAndListForms) {
  std::string out;
  write_shortcut_compact(demo(), out);
  EXPECT_EQ(out,
            R"({"id":"demo","name":"demo","icon":"command","color":"blue","actionsCount":2,)"
            R"("description":null,"category":"Starter Shortcuts","steps":[{"id":"step-1","type":"text",)"
            R"("title":"Text","value":"hello","parameter":null},{"id":"step-2","type":"run-shell-command",)"
            R"("title":"Run Shell Script","value":"","parameter":null,"params":{"command":"dir"}}]})");
  std::string empty;
  // An empty list prints as [] with nothing inside. A default Shortcut writes empty strings, 0, a
  // null description and an inline empty steps array.
  write_shortcuts_pretty({}, empty);
  EXPECT_EQ(empty, "[]");
  Shortcut bare;
  std::string list;
  write_shortcuts_pretty({bare}, list);
  EXPECT_EQ(list, "[\n  {\n    \"id\": \"\",\n    \"name\": \"\",\n    \"icon\": \"\",\n    \"color\": \"\",\n"
                  "    \"actionsCount\": 0,\n    \"description\": null,\n    \"category\": \"\",\n"
                  "    \"steps\": []\n  }\n]");
}

TEST(ShortcutJson, EveryWrittenRecordReadsBackEqual) {
  // Each change covers a case the demo lacks. There is an empty description, which must stay
  // distinct from null, and a present parameter. The title holds a quote, a newline and a
  // non-ASCII character, and params hold a control byte and a backslash.
  Shortcut s = demo();
  s.description = "";
  s.steps[0].parameter = "sep";
  s.steps[0].title = "quote \" line\n é";
  s.steps[1].params = {{"a", "1"}, {"b", "\x01\\"}};
  for (bool pretty : {true, false}) {
    std::string out;
    if (pretty) {
      write_shortcut_pretty(s, out, 0);
    } else {
      write_shortcut_compact(s, out);
    }
    auto back = read_shortcut_text(out);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
    // The same text also goes through json::parse and read_shortcut_value, and both readers must
    // give the same record.
    auto parsed = json::parse(out);
    ASSERT_TRUE(parsed);
    auto from_value = read_shortcut_value(*parsed);
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_EQ(*from_value, s);
  }
  std::string out;
  write_shortcut_compact(s, out);
  // Compact output escapes the quote and the newline but keeps the non-ASCII character as raw
  // UTF-8 bytes.
  EXPECT_NE(out.find(R"("title":"quote \" line\n é")"), std::string::npos);
}

// A full object with one member replaced, for the field-kind cases.
std::string with_member(std::string_view key, std::string_view value) {
  // The replaced value runs from just after "key": to the next comma or closing brace. For
  // actionsCount that is the 0 before ,"category", so passing 4294967296 yields
  // "actionsCount":4294967296,"category".
  std::string text = R"({"id":"a","name":"b","icon":"c","color":"d","actionsCount":0,"category":"e","steps":[]})";
  const std::string needle = "\"" + std::string(key) + "\":";
  const auto at = text.find(needle);
  const auto start = at + needle.size();
  auto end = text.find_first_of(",}", start);
  // steps is the last member, so its value is taken to end at the object's final brace.
  if (key == "steps") end = text.size() - 1;
  return text.substr(0, start) + std::string(value) + text.substr(end);
}

// Success collapses to "ok" so every case compares one string.
std::string read_error(const std::string& text) {
  auto s = read_shortcut_text(text);
  return s ? "ok" : s.error();
}

TEST(ShortcutJson, ReaderFaultsInTextOrder) {
  // The fault reported is the first one met reading left to right, so {"name":5} reports the bad
  // type at column 9 rather than the missing id. A missing field is reported where the object
  // closes, so {} gives column 2. Unknown keys such as Id and actions_count are passed over even
  // when repeated. The array form needs exactly eight members. actionsCount must fit a u32:
  // 4294967295 passes and one more fails, and 2.0 counts as a float. A step array needs at least
  // five of its six members.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"id":"a","name":5})", "invalid type: integer `5`, expected a string at line 1 column 18"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {R"({"Id":"a","actions_count":1,"Id":2})", "missing field `id` at line 1 column 35"},
      {R"({"steps":[]})", "missing field `id` at line 1 column 12"},
      {R"("x")", "invalid type: string \"x\", expected struct Shortcut at line 1 column 3"},
      {"null", "invalid type: unit value, expected struct Shortcut at line 1 column 4"},
      {R"(["a","b","c","d",0,null,"e"])",
       "invalid length 7, expected struct Shortcut with 8 elements at line 1 column 28"},
      {R"(["a","b","c","d",0,null,"e",[],1])", "trailing characters at line 1 column 32"},
      {R"(["a","b","c","d",0,null,"e",[]])", "ok"},
      {R"({"id":"a","name":"b","icon":"c","color":"d","actionsCount":0,"description":null,"category":"e","steps":[]})", "ok"},
      {R"({"id":"a","name":"b","icon":"c","color":"d","actionsCount":0,"description":3,"category":"e","steps":[]})",
       "invalid type: integer `3`, expected a string at line 1 column 76"},
      {with_member("actionsCount", "4294967295"), "ok"},
      {with_member("actionsCount", "4294967296"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 69"},
      {with_member("actionsCount", "-1"), "invalid value: integer `-1`, expected u32 at line 1 column 61"},
      {with_member("actionsCount", "2.5"), "invalid type: floating point `2.5`, expected u32 at line 1 column 62"},
      {with_member("actionsCount", "2.0"), "invalid type: floating point `2.0`, expected u32 at line 1 column 62"},
      {with_member("actionsCount", "\"3\""), "invalid type: string \"3\", expected u32 at line 1 column 62"},
      {with_member("steps", "null"), "invalid type: unit value, expected a sequence at line 1 column 88"},
      {with_member("steps", "{}"), "invalid type: map, expected a sequence at line 1 column 84"},
      {with_member("steps", "[1]"), "invalid type: integer `1`, expected struct ShortcutStep at line 1 column 86"},
      {with_member("steps", R"([["s","t","T","v"]])"),
       "invalid length 4, expected struct ShortcutStep with 6 elements at line 1 column 102"},
      {with_member("steps", R"([["s","t","T","v",null]])"), "ok"},
      {with_member("steps", R"([{"id":"s","type":"t","title":"T","value":"v","params":null}])"),
       "invalid type: unit value, expected a map at line 1 column 143"},
      {with_member("steps", R"([{"id":"s","type":"t","title":"T","value":"v","params":{"k":5}}])"),
       "invalid type: integer `5`, expected a string at line 1 column 145"},
      {with_member("steps", R"([{"id":"s","type":"t","title":"T"}])"),
       "missing field `value` at line 1 column 118"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(read_error(text), expected) << text;
  }
}

TEST(ShortcutJson, StepDetails) {
  // The unknown _lastOutput key is ignored, and a repeated key inside params keeps the later
  // value. parameter stays absent when missing but becomes an empty string when given as "".
  auto s = read_shortcut_text(with_member(
      "steps", R"([{"_lastOutput":"x","id":"s","type":"t","title":"T","value":"v","params":{"k":"1","k":"2"}},)"
               R"({"id":"s2","type":"t","title":"T","value":"v","params":{},"parameter":""}])"));
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->steps.size(), 2u);
  EXPECT_EQ(s->steps[0].params.at("k"), "2");
  EXPECT_FALSE(s->steps[0].parameter);
  EXPECT_EQ(s->steps[1].parameter, "");
  std::string out;
  // false selects compact output. The step writer drops the empty params map but keeps the empty
  // parameter.
  json::Writer w(out, false);
  write_shortcut_step(s->steps[1], w);
  EXPECT_EQ(out, R"({"id":"s2","type":"t","title":"T","value":"v","parameter":""})");
}

TEST(ShortcutJson, ParsedValueFaultsHaveNoPosition) {
  // Without source text, errors carry no line and column. Nine array members are reported as too
  // many elements rather than as trailing characters.
  auto nine = json::parse(R"(["a","b","c","d",0,null,"e",[],1])");
  ASSERT_TRUE(nine);
  auto r = read_shortcut_value(*nine);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid length 9, expected fewer elements in array");
  // An empty object value reports the first required field, id.
  auto missing = read_shortcut_value(json::Value::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `id`");
  // Keys of a parsed object come sorted: "color" is looked at before "name".
  auto kinds = json::parse(R"({"name":1,"color":2})");
  auto k = read_shortcut_value(*kinds);
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error(), "invalid type: integer `2`, expected a string");
}

}  // namespace
}  // namespace quarvel
