/*
 * Pins the JSON module's observable behaviour: fault texts with their line and column, nesting
 * limits, number kinds, string escapes, typed reads through `Reader`, and the writer's float,
 * string and layout forms. Most tests give a text to `parse` or to a fresh `Reader` and compare
 * the rendered message or output byte for byte, so any change to wording, column counting or
 * number formatting shows up here.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace quarvel::json {
namespace {

// Folds a parse result into one comparable string, "ok" or the fault with its position, so each
// table row needs only one expected text.
std::string parse_error(std::string_view text) {
  auto v = parse(text);
  if (v) return "ok";
  return v.error().to_string();
}

struct Case {
  std::string input;
  std::string expected;
};

TEST(JsonRead, SyntaxFaultsNameTheFaultAndItsColumn) {
  // Columns count the characters consumed when the fault is found. EOF faults report the text
  // length: 0 for the empty text, 3 for "nul". Other faults point at the offending character: in
  // "[1 2]" the `2` is column 4. The byte-order mark is not skipped, so its first byte is already
  // column 1.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12x4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {std::string("\"a\x01\""),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 7"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[\"\xff\"]", "invalid unicode code point at line 1 column 4"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_error(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(JsonRead, NestingStopsAt128Levels) {
  const auto nested = [](std::size_t n, char open, char close) {
    return std::string(n, open) + std::string(n, close);
  };
  EXPECT_EQ(parse_error(nested(127, '[', ']')), "ok");
  // 127 nested levels parse; with 128 the fault lands on the 128th bracket, column 128.
  EXPECT_EQ(parse_error(nested(128, '[', ']')), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int k = 0; k < 128; ++k) objects += "{\"a\":";
  objects += "1";
  // Each `{"a":` is five characters, so the 128th brace sits at 127 * 5 + 1 = 636.
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 636");
  // A skipped value counts too: a record's unknown member may not nest deeper.
  const std::string text = "{\"x\":" + nested(128, '[', ']') + "}";
  Reader reader(text);
  std::array<std::string_view, 1> fields{"a"};
  // The record knows only field "a", so member "x" is skipped, yet its 128 brackets still hit the
  // limit. Only `description` is compared, which leaves the position out.
  auto r = reader.read_record({"T", fields, 0, 0}, [](std::size_t) { return Result<void>{}; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().description, "recursion limit exceeded");
}

TEST(JsonRead, NumbersKeepTheirKind) {
  // Non-negative integers are unsigned and negative ones signed. A dot, an exponent, minus zero or
  // an integer past UINT64_MAX (2^64 here) each give a float.
  auto v = parse("[0, 18446744073709551615, -9223372036854775808, 1.0, -0, 18446744073709551616, 2e0]");
  ASSERT_TRUE(v) << v.error().to_string();
  const Value& a = *v;
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_EQ(a[1].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_TRUE(a[2].is_number_integer() && !a[2].is_number_unsigned());
  EXPECT_EQ(a[2].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(a[3].is_number_float());
  EXPECT_TRUE(a[4].is_number_float());
  EXPECT_TRUE(a[5].is_number_float());
  EXPECT_TRUE(a[6].is_number_float());
  // Floats are written back with a fraction or in shortest exponent form, so 2^64 comes out as
  // 1.8446744073709552e19 and minus zero keeps its sign.
  EXPECT_EQ(to_compact(a), "[0,18446744073709551615,-9223372036854775808,1.0,-0.0,1.8446744073709552e19,2.0]");
}

TEST(JsonRead, StringsDecodeEscapesAndSurrogatePairs) {
  // The raw literal hands the escapes to the parser unchanged. The second string joins a surrogate
  // pair into one four-byte sequence.
  auto v = parse(R"(["a\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "é"])");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)[0].get<std::string>(), "a\"\\/\b\f\n\r\t");
  EXPECT_EQ((*v)[1].get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ((*v)[2].get<std::string>(), "\xC3\xA9");
}

TEST(JsonRead, LaterDuplicateKeyWinsInGenericValues) {
  auto v = parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v);
  // Generic objects keep one entry per key, ordered by key, so "b" ends up last with its later
  // value.
  EXPECT_EQ(to_compact(*v), R"({"a":2,"b":3})");
}

TEST(JsonRead, TypedReadsDescribeWhatTheyFound) {
  // Scalars report the column after themselves, while a list or map reports the column before its
  // opening bracket: 0 for "[1]", 1 after the leading space in " {}". Numbers are shown
  // re-formatted, so "2.50" appears as `2.5` and "1e2" as `100.0`.
  const Case cases[] = {
      {"null", "invalid type: unit value, expected a string at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected a string at line 1 column 4"},
      {"12", "invalid type: integer `12`, expected a string at line 1 column 2"},
      {"-3", "invalid type: integer `-3`, expected a string at line 1 column 2"},
      {"2.50", "invalid type: floating point `2.5`, expected a string at line 1 column 4"},
      {"1e2", "invalid type: floating point `100.0`, expected a string at line 1 column 3"},
      {"[1]", "invalid type: sequence, expected a string at line 1 column 0"},
      {" {}", "invalid type: map, expected a string at line 1 column 1"},
  };
  for (const auto& c : cases) {
    Reader r(c.input);
    auto s = r.read_string();
    ASSERT_FALSE(s) << c.input;
    EXPECT_EQ(s.error().to_string(), c.expected);
  }
  Reader quoted("\"a\\nb\\\"\"");
  auto n = quoted.read_u32();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().description, "invalid type: string \"a\\nb\\\"\", expected u32");
}

TEST(JsonRead, UnsignedRange) {
  // Any float is a type fault, even a whole one like 2.0. Integers outside 0..4294967295 are value
  // faults.
  const Case cases[] = {
      {"4294967295", "ok"},
      {"0", "ok"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"2.5", "invalid type: floating point `2.5`, expected u32"},
      {"2.0", "invalid type: floating point `2.0`, expected u32"},
      {"1e2", "invalid type: floating point `100.0`, expected u32"},
      {"\"3\"", "invalid type: string \"3\", expected u32"},
      {"null", "invalid type: unit value, expected u32"},
  };
  for (const auto& c : cases) {
    Reader r(c.input);
    auto n = r.read_u32();
    EXPECT_EQ(n ? "ok" : n.error().description, c.expected) << c.input;
  }
}

TEST(JsonRead, ValueModeFaultsHaveNoPosition) {
  // A reader over an already built value has no text, so its faults render with no line and column
  // suffix.
  auto reader = Reader::for_value(Value::array({1, 2}));
  auto s = reader.read_string();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().to_string(), "invalid type: sequence, expected a string");
}

TEST(JsonWrite, FloatsInShortestForm) {
  // Whole values keep ".0". 1e15 is written out in full while 1e16 switches to exponent form, and
  // among small values 1.2345e-5 stays plain while 1.2345e-6 does not.
  const std::pair<double, std::string> cases[] = {
      {1.0, "1.0"},       {0.1, "0.1"},           {-2.5, "-2.5"},
      {1e23, "1e23"},     {1.5e300, "1.5e300"},   {1e-7, "1e-7"},
      {0.0001, "0.0001"}, {1e16, "1e16"},         {1e15, "1000000000000000.0"},
      {0.0, "0.0"},       {123.456, "123.456"},   {1.2345e-5, "0.000012345"}, {1.2345e-6, "1.2345e-6"},
  };
  for (const auto& [v, text] : cases) {
    std::string out;
    write_f64(out, v);
    EXPECT_EQ(out, text);
  }
}

TEST(JsonWrite, StringsEscapeOnlyWhatJsonRequires) {
  std::string out;
  write_string(out, std::string("q\"b\\/\b\t\n\f\r\x01\x1f\x7f é", 16));
  EXPECT_EQ(out, "\"q\\\"b\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f \xC3\xA9\"");
  out.clear();
  write_string(out, "a\xff" "b");
  // A byte that is not valid UTF-8 is replaced by the three-byte replacement character rather than
  // failing the write.
  EXPECT_EQ(out, "\"a\xEF\xBF\xBD" "b\"");
}

TEST(JsonWrite, PrettyAndCompactLayout) {
  auto v = parse(R"({"b":[1,{"c":[]}],"a":{},"d":"x"})");
  ASSERT_TRUE(v);
  // Both layouts sort object keys. Pretty output indents two spaces per level and leaves empty
  // containers as `{}` and `[]` on one line.
  EXPECT_EQ(to_compact(*v), R"({"a":{},"b":[1,{"c":[]}],"d":"x"})");
  EXPECT_EQ(to_pretty(*v), "{\n  \"a\": {},\n  \"b\": [\n    1,\n    {\n      \"c\": []\n    }\n  ],\n  \"d\": \"x\"\n}");
}

}  // namespace
}  // namespace quarvel::json
