/*
 * Tests the shortcut file loader and writer, and the slug function used for derived ids. parse
 * wraps parse_shortcut_text with a default category; the read tests cover refused inputs, scalar
 * and null handling, step defaults, derived ids, and limits on aliases and nesting. The write
 * tests check that write_qv_shortcut output parses back to an equal shortcut, its exact layout,
 * the defaults a save-and-load applies, and the UTF-8 and size errors. The slug tests give a table
 * of names and check that the process locale does not change the result.
 */
#include "vault/qv_file.h"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <string>

#include "vault/slug.h"
#include "vault/vault_files_fs.h"
#include "vault_test_support.h"

namespace quarvel {
namespace {

// The category argument, not any category key in the text, becomes the loaded shortcut's category.
std::optional<Shortcut> parse(std::string_view text, std::string_view category = "Work") {
  return parse_shortcut_text(text, category);
}

TEST(QvFileRead, InvalidFilesGiveNothing) {
  struct Row {
    const char* why;
    std::string text;
  };
  // Each row must give nothing at all, never a partial shortcut. Note that steps and params refuse
  // an explicit null or ~, while name accepts those words as text.
  const Row rows[] = {
      {"empty file", ""},
      {"comments only", "# nothing\n  # here\n"},
      {"two documents", "name: a\n---\nname: b\n"},
      {"marker after the mapping", "name: a\n---\n"},
      {"only a marker", "---\n"},
      {"root sequence", "- name: a\n"},
      {"root scalar", "hello\n"},
      {"syntax error", "name: [a\n"},
      {"syntax error after a valid mapping", "name: a\nsteps: []\n]\n"},
      {"no name", "id: x\n"},
      {"capitalised Name is not name", "Name: x\n"},
      {"repeated top key", "name: a\nname: b\n"},
      {"repeated steps", "name: a\nsteps: []\nsteps: []\n"},
      {"repeated step title", "name: a\nsteps:\n- type: text\n  title: a\n  title: b\n"},
      {"step without type", "name: a\nsteps:\n- title: t\n"},
      {"empty step element", "name: a\nsteps:\n-\n"},
      {"null step element", "name: a\nsteps:\n- ~\n"},
      {"step value is a sequence", "name: a\nsteps:\n- type: text\n  value: [1]\n"},
      {"steps: null", "name: a\nsteps: null\n"},
      {"steps: ~", "name: a\nsteps: ~\n"},
      {"steps quoted empty", "name: a\nsteps: ''\n"},
      {"steps is a mapping", "name: a\nsteps: {a: b}\n"},
      {"params: null", "name: a\nsteps:\n- type: text\n  params: null\n"},
      {"params is a sequence", "name: a\nsteps:\n- type: text\n  params: [a]\n"},
      {"params value is a mapping", "name: a\nsteps:\n- type: text\n  params: {url: {a: b}}\n"},
      {"name is a mapping", "name: {a: b}\n"},
      {"description is a sequence", "name: a\ndescription: [x]\n"},
      {"non-scalar key", "? [a]\n: b\nname: a\n"},
      {"unknown anchor", "name: *nope\n"},
      {"self-referencing anchor", "name: a\nextra: &x [*x]\n"},
      {"not UTF-8", "name: caf\xe9\n"},
      {"tab indentation error", "name: a\nsteps:\n\t- type: x\n"},
  };
  for (const Row& row : rows) EXPECT_FALSE(parse(row.text).has_value()) << row.why;
}

TEST(QvFileRead, ScalarsAndNulls) {
  struct Row {
    std::string text;
    std::string name;
    std::optional<std::string> description;
  };
  // name is never absent: a bare empty value gives an empty string, and null, ~, numbers and
  // booleans are kept as their literal text. description is optional: empty, ~, null in any of
  // three spellings or a !!null tag give nullopt, while a quoted or !!str-tagged null stays text.
  // A literal block keeps its final line break, and an alias copies the anchored value.
  const Row rows[] = {
      {"name:\n", "", std::nullopt},
      {"name: null\n", "null", std::nullopt},
      {"name: ~\n", "~", std::nullopt},
      {"name: ''\n", "", std::nullopt},
      {"name: 12\n", "12", std::nullopt},
      {"name: true\n", "true", std::nullopt},
      {"name: a\ndescription:\n", "a", std::nullopt},
      {"name: a\ndescription: ~\n", "a", std::nullopt},
      {"name: a\ndescription: null\n", "a", std::nullopt},
      {"name: a\ndescription: Null\n", "a", std::nullopt},
      {"name: a\ndescription: NULL\n", "a", std::nullopt},
      {"name: a\ndescription: !!null null\n", "a", std::nullopt},
      {"name: a\ndescription: ''\n", "a", ""},
      {"name: a\ndescription: \"null\"\n", "a", "null"},
      {"name: a\ndescription: !!str null\n", "a", "null"},
      {"name: a\ndescription: nil\n", "a", "nil"},
      {"name: a\ndescription: |\n  two\n  lines\n", "a", "two\nlines\n"},
      {"name: &n Daily\ndescription: *n\n", "Daily", "Daily"},
      {"\"name\": x\n", "x", std::nullopt},
  };
  for (const Row& row : rows) {
    auto shortcut = parse(row.text);
    ASSERT_TRUE(shortcut.has_value()) << row.text;
    EXPECT_EQ(shortcut->name, row.name) << row.text;
    EXPECT_EQ(shortcut->description, row.description) << row.text;
  }
}

TEST(QvFileRead, StepsAndParameters) {
  // Keys the loader does not use, such as actionsCount and category, are ignored. Step ids in the
  // text are ignored too, and the three steps show how title, parameter and params are read when
  // empty, blank, null or repeated.
  auto shortcut = parse(
      "name: n\n"
      "actionsCount: 9\n"
      "category: Home\n"
      "steps:\n"
      "- type: set-variable\n"
      "  id: custom\n"
      "  value: 1\n"
      "  parameter:\n"
      "- type: no-such-type\n"
      "  title: ''\n"
      "  parameter: ''\n"
      "  params: {url: a, url: b, n: ~}\n"
      "- type: text\n"
      "  title: '  '\n"
      "  parameter: null\n"
      "  params:\n");
  ASSERT_TRUE(shortcut.has_value());
  // The category key in the text is ignored; the argument wins.
  EXPECT_EQ(shortcut->category, "Work");
  // actions_count is the number of steps read, here 3, not the 9 in the text.
  EXPECT_EQ(shortcut->actions_count, 3u);
  ASSERT_EQ(shortcut->steps.size(), 3u);
  const auto& s = shortcut->steps;
  EXPECT_EQ(s[0].id, "step-1");
  EXPECT_EQ(s[1].id, "step-2");
  EXPECT_EQ(s[2].id, "step-3");
  // A step without a title takes the catalogue title for its type.
  EXPECT_EQ(s[0].title, "Set Variable");
  EXPECT_EQ(s[0].value, "1");
  // A bare empty parameter or one written as null gives nullopt, while a quoted empty string gives
  // an empty parameter.
  EXPECT_EQ(s[0].parameter, std::nullopt);
  // An empty title with an unknown type falls back to the type itself, while a blank title of two
  // spaces is kept.
  EXPECT_EQ(s[1].title, "no-such-type");
  EXPECT_EQ(s[1].parameter, "");
  // A repeated params key keeps the later value, and ~ inside params stays the text "~".
  EXPECT_EQ(s[1].params, (json::StringMap{{"url", "b"}, {"n", "~"}}));
  EXPECT_EQ(s[2].title, "  ");
  EXPECT_EQ(s[2].parameter, std::nullopt);
  // A bare empty params reads as an empty map, whereas params: null is refused.
  EXPECT_TRUE(s[2].params.empty());
}

TEST(QvFileRead, DefaultsAndDerivedIds) {
  struct Row {
    std::string text;
    std::string category;
    std::string id;
  };
  // When id is absent or empty it is derived from the category and the name: Work and Daily Report
  // give qv-work-daily-report, an empty name gives qv-work, and a name and category with no ASCII
  // letters give qv-shortcut. A blank id is kept as written. Each row also checks that a missing
  // icon and color become command and blue.
  const Row rows[] = {
      {"name: Daily Report\n", "Starter Shortcuts", "qv-starter-shortcuts-daily-report"},
      {"id: ''\nname: Daily Report\n", "Work", "qv-work-daily-report"},
      {"name: ''\n", "Work", "qv-work"},
      {"name: 日本\n", "語", "qv-shortcut"},
      {"id: ' '\nname: x\n", "Work", " "},
      {"id: keep\nname: x\n", "Work", "keep"},
  };
  for (const Row& row : rows) {
    auto shortcut = parse(row.text, row.category);
    ASSERT_TRUE(shortcut.has_value()) << row.text;
    EXPECT_EQ(shortcut->id, row.id) << row.text;
    EXPECT_EQ(shortcut->icon, "command");
    EXPECT_EQ(shortcut->color, "blue");
    EXPECT_TRUE(shortcut->steps.empty());
  }
  // Present icon and color are kept, even a blank color.
  auto kept = parse("name: x\nicon: star\ncolor: ' '\n");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->icon, "star");
  EXPECT_EQ(kept->color, " ");
}

TEST(QvFileRead, AliasBombIsRefused) {
  // Twelve anchored lists, each holding ten aliases of the previous one, so full expansion of the
  // last would reach 10^12 scalars; the loader must refuse the file although it has a valid name.
  std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 12; ++i) {
    text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) text += (j ? ", *a" : "*a") + std::to_string(i - 1);
    text += "]\n";
  }
  text += "name: boom\n";
  EXPECT_FALSE(parse(text).has_value());
  // A modest use of aliases still loads.
  EXPECT_TRUE(parse("a: &a [x, x]\nb: [*a, *a]\nname: fine\n").has_value());
}

TEST(QvFileRead, DeepNestingIsRefusedWithoutCrash) {
  // 100000 nested flow sequences in an otherwise valid file must give nothing rather than crash.
  std::string text =
      "name: a\nextra: " + std::string(100000, '[') + std::string(100000, ']') + "\n";
  EXPECT_FALSE(parse(text).has_value());
}

// Builds one text step per input text, with the text as value, parameter, a params key and a
// params value. Step ids and actions_count are set to what the loader derives, so a loaded copy
// can compare equal.
Shortcut sample_with_texts(const std::vector<std::string>& texts) {
  Shortcut s;
  s.id = "id-1";
  s.name = "Round Trip";
  s.icon = "star";
  s.color = "red";
  s.category = "Work";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ShortcutStep step;
    step.id = "step-" + std::to_string(i + 1);
    step.type = "text";
    step.title = "T" + texts[i];  // an empty title would load as the catalogue title
    step.value = texts[i];
    step.parameter = texts[i];
    step.params = {{texts[i], texts[i]}, {"k", texts[i]}};
    s.steps.push_back(step);
  }
  s.actions_count = static_cast<std::uint32_t>(s.steps.size());
  return s;
}

TEST(QvFileWrite, EveryTextReadsBackUnchanged) {
  // Texts a plain scalar would misread (null words, booleans, numbers in several notations),
  // indicators, blanks, lone and paired carriage returns, NUL bytes, control bytes, multi-byte
  // sequences and long lines with runs of spaces.
  const std::vector<std::string> texts = {
      "",
      "\r",
      "a\r",
      "\r\n",
      "a\nb\n",
      "\n",
      " lead",
      "trail ",
      "  ",
      "\t",
      "null",
      "~",
      "Null",
      "true",
      "false",
      "yes",
      "no",
      "12",
      "0x1F",
      "1e3",
      ".inf",
      "- x",
      "? y",
      "a: b",
      "#c",
      "&a",
      "*a",
      "!tag",
      "'",
      "\"",
      "\\",
      "%",
      "@",
      "`",
      "{",
      "[]",
      "---",
      "...",
      "\xe2\x80\xa8",
      "x\xc2\x85y",
      "\xe2\x80\xa9",
      "\xef\xbb\xbf"
      "bom",
      std::string("a\0b", 3),
      std::string(1, '\0'),
      "\x01\x1f\x7f",
      "caf\xc3\xa9 \xf0\x9f\x98\x80",
      "\xef\xbf\xbe",
      std::string(300, 'x') + " " + std::string(300, 'y'),
      "word " + std::string(200, 'w') + "  two  spaces   three",
  };
  Shortcut shortcut = sample_with_texts(texts);
  // An empty but present description, so the round trip also checks that an empty description is
  // written and read back as empty rather than absent.
  shortcut.description = "";
  auto text = write_qv_shortcut(shortcut);
  ASSERT_TRUE(text.has_value()) << text.error();
  auto back = parse(*text, "Work");
  ASSERT_TRUE(back.has_value()) << *text;
  EXPECT_EQ(*back, shortcut);

  // The same with every text in the shortcut's own fields.
  for (const std::string& t : texts) {
    Shortcut one;
    // Empty id, icon and color would load as a derived id or the command and blue defaults and
    // break equality, so the empty text is swapped for non-empty values in those fields only.
    one.id = t.empty() ? "x" : t;
    one.name = t;
    one.icon = t.empty() ? "command" : t;
    one.color = t.empty() ? "blue" : t;
    one.description = t;
    one.category = "Work";
    auto written = write_qv_shortcut(one);
    ASSERT_TRUE(written.has_value());
    auto read = parse(*written, "Work");
    ASSERT_TRUE(read.has_value()) << *written;
    EXPECT_EQ(*read, one) << *written;
  }
}

TEST(QvFileWrite, LayoutAndOptionalKeys) {
  Shortcut s;
  s.name = "N";
  s.category = "Work";
  auto text = write_qv_shortcut(s);
  ASSERT_TRUE(text.has_value());
  // Keys come in a fixed order with every scalar in double quotes; id, icon and color are written
  // even when empty, and an empty step list is written as [].
  EXPECT_EQ(*text, "id: \"\"\nname: \"N\"\nicon: \"\"\ncolor: \"\"\nsteps: []\n");

  ShortcutStep step;
  step.type = "text";
  step.parameter = "p";
  s.steps.push_back(step);
  s.description = "d";
  text = write_qv_shortcut(s);
  ASSERT_TRUE(text.has_value());
  // description appears only when set, between color and steps. A step always writes type, title
  // and value, writes parameter only when present, and writes nothing for an empty params map.
  EXPECT_EQ(*text,
            "id: \"\"\nname: \"N\"\nicon: \"\"\ncolor: \"\"\ndescription: \"d\"\nsteps:\n"
            "- type: \"text\"\n  title: \"\"\n  value: \"\"\n  parameter: \"p\"\n");
}

// Fields the file leaves empty or that the loader derives change on load: the id is derived from
// the load category, icon and color take their defaults, category is the argument, actions_count
// is the step count, step ids are renumbered and an empty title takes the catalogue title.
TEST(QvFileWrite, SaveAndLoadChangesOnlyTheLoaderDefaults) {
  Shortcut s;
  s.name = "Daily Report";
  s.category = "Work";
  ShortcutStep step;
  step.id = "page-made";
  step.type = "set-variable";
  s.steps.push_back(step);
  s.actions_count = 7;
  auto back = parse(*write_qv_shortcut(s), "Home");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->id, "qv-home-daily-report");
  EXPECT_EQ(back->icon, "command");
  EXPECT_EQ(back->color, "blue");
  EXPECT_EQ(back->category, "Home");
  EXPECT_EQ(back->actions_count, 1u);
  EXPECT_EQ(back->steps[0].id, "step-1");
  EXPECT_EQ(back->steps[0].title, "Set Variable");
}

TEST(QvFileWrite, InvalidUtf8IsAWriterError) {
  Shortcut s;
  s.name = "bad \xff";
  // The writer checks UTF-8 and returns an error instead of writing the invalid byte.
  auto text = write_qv_shortcut(s);
  EXPECT_FALSE(text.has_value());
}

// Whatever the writer writes, the loader reads: a file beyond the loader's
// size limit is refused when written, not lost at the next load.
TEST(QvFileWrite, NoFileLargerThanTheLoaderReads) {
  testing::TempVault vault;
  Shortcut s;
  s.name = "Big";
  ShortcutStep step;
  step.type = "text";
  s.steps.push_back(step);
  // overhead is the file size with an empty step value; each 'a' added to the value adds exactly
  // one byte, as the size check below confirms, so every row reaches its target file size.
  const std::size_t overhead = write_qv_shortcut(s)->size();
  // Sizes one under, at and one over kMaxShortcutFileSize: the first two must write and load back,
  // the last must be refused when written.
  const std::pair<std::size_t, bool> rows[] = {
      {kMaxShortcutFileSize - 1, true},
      {kMaxShortcutFileSize, true},
      {kMaxShortcutFileSize + 1, false},
  };
  for (const auto& [file_size, writes] : rows) {
    s.steps[0].value.assign(file_size - overhead, 'a');
    auto text = write_qv_shortcut(s);
    if (!writes) {
      ASSERT_FALSE(text.has_value()) << file_size;
      EXPECT_EQ(text.error(), "a shortcut file holds at most 8388608 bytes");
      continue;
    }
    ASSERT_TRUE(text.has_value()) << file_size;
    ASSERT_EQ(text->size(), file_size);
    vault.write("Work/big.qv", *text);
    // Loading through the file on disk applies the loader's own size check, so files at the limit
    // are proven to load.
    auto back = load_shortcut_file(vault.at("Work/big.qv"), "Work");
    ASSERT_TRUE(back.has_value()) << file_size;
    EXPECT_EQ(back->steps[0].value.size(), file_size - overhead);
  }
}

TEST(Slug, Table) {
  // Slugs lowercase with locale-independent Unicode rules, keep ASCII letters and digits, turn
  // each run of anything else into one hyphen and trim hyphens at both ends; an empty result
  // becomes shortcut. So a non-ASCII character whose lowercase is an ASCII letter keeps that
  // letter, and İ lowercases to i plus a non-ASCII mark, giving i-stanbul.
  const std::pair<std::string, std::string> rows[] = {
      {"Daily Report", "daily-report"},
      {"A & B", "a-b"},
      {"a__b", "a-b"},
      {"x-y--z", "x-y-z"},
      {"Mail 2 Team", "mail-2-team"},
      {"Größe über 10", "gr-e-ber-10"},
      {"Café Ölçü", "caf-l"},
      {"İstanbul", "i-stanbul"},
      {"\xe2\x84\xaa"
       "elvin",
       "kelvin"},
      {"日本語", "shortcut"},
      {"", "shortcut"},
      {"---", "shortcut"},
      {"  Trim  Me  ", "trim-me"},
      {"ISTANBUL", "istanbul"},
      {"ΣΑΣ", "shortcut"},
  };
  for (const auto& [text, slug] : rows) EXPECT_EQ(slugify_name(text), slug) << text;
}

TEST(Slug, TurkishLocaleChangesNothing) {
  const std::string before = uloc_getDefault();
  UErrorCode status = U_ZERO_ERROR;
  uloc_setDefault("tr_TR", &status);
  EXPECT_EQ(slugify_name("ISTANBUL"), "istanbul");
  EXPECT_EQ(slugify_name("İstanbul"), "i-stanbul");
  uloc_setDefault(before.c_str(), &status);
}

}  // namespace
}  // namespace quarvel
