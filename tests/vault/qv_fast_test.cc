/*
 * Checks the quick canonical reader and writer against the full reader and the emitter.
 * corpus_shortcut spreads one test text over every shortcut field and two steps, and corpus_texts
 * supplies texts chosen around quoting, null and number words, control bytes and multi-byte UTF-8.
 * The reader tests feed writer output, hand-written texts and randomly mutated writer output to
 * read_canonical_qv; whenever it answers, read_qv_text must give an equal shortcut. The writer
 * test requires write_canonical_qv to give the same bytes as write_qv_shortcut, and its output to
 * be read back by the quick reader.
 */
#include "vault/qv_fast.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/unicode.h"
#include "vault/qv_file.h"

namespace quarvel {
namespace {

// The text appears in every field, alone or joined to a fixed prefix or with itself, so one text
// reaches each quoting path the writer has; color stays empty in every sample.
Shortcut corpus_shortcut(const std::string& t) {
  Shortcut s;
  s.id = "id " + t;
  s.name = t;
  s.icon = t;
  s.color = "";
  s.description = t;
  for (int i = 0; i < 2; ++i) {
    ShortcutStep step;
    step.type = "text" + t;
    step.title = t;
    step.value = t + t;
    // Only the second step gets a parameter, so both the present and the absent form of that
    // optional key are written.
    if (i == 1) step.parameter = t;
    // The text is used as a params key as well as a value, so the readers must handle it in key
    // position too.
    step.params = {{"url", t}, {t, "v"}, {"k" + t, t}};
    s.steps.push_back(step);
  }
  return s;
}

const std::vector<std::string>& corpus_texts() {
  // A function-local static builds the list once on first call and shares it between tests. The
  // entries cover words a plain scalar would read as null, boolean or number, indicator
  // characters, leading and trailing blanks, an embedded NUL, control bytes, multi-byte UTF-8
  // sequences and a 200-byte run.
  static const std::vector<std::string> texts = {
      "",
      "plain",
      "\r",
      "a\r",
      "\n",
      "\t",
      "null",
      "~",
      "true",
      "12",
      " lead",
      "trail ",
      "\"",
      "\\",
      "'",
      ": ",
      "- x",
      "? y",
      "#c",
      "&a",
      "*a",
      "!t",
      "{}",
      "[]",
      "---",
      "...",
      std::string("a\0b", 3),
      "\x01\x1b\x7f",
      "\xc2\x80",
      "\xc2\x85",
      "\xc2\xa0",
      "\xe2\x80\xa8",
      "\xe2\x80\xa9",
      "\xef\xbb\xbf",
      "\xef\xbf\xbd",
      "\xef\xbf\xbe",
      "caf\xc3\xa9",
      "\xf0\x9f\x98\x80",
      "\xed\x9f\xbf",
      "\xee\x80\x80",
      std::string(200, 'k'),
  };
  return texts;
}

// Every text the writer produces is recognised and read as the full reader
// reads it.
TEST(QvFast, WriterOutputIsRecognisedAndAgrees) {
  // The writer must succeed and the full reader must accept its output; the quick reader must then
  // recognise the same text and return an equal shortcut, so nothing the writer produces falls
  // outside the fast path.
  for (const std::string& t : corpus_texts()) {
    auto text = write_qv_shortcut(corpus_shortcut(t));
    ASSERT_TRUE(text.has_value());
    auto full = read_qv_text(*text);
    ASSERT_TRUE(full.has_value()) << full.error() << "\n" << *text;
    auto fast = read_canonical_qv(*text);
    ASSERT_TRUE(fast.has_value()) << *text;
    EXPECT_EQ(*fast, *full) << *text;
  }
  // A default-constructed shortcut, with empty fields and no steps, must be recognised as well.
  Shortcut empty;
  auto text = write_qv_shortcut(empty);
  ASSERT_TRUE(read_canonical_qv(*text).has_value());
}

TEST(QvFast, HandWrittenTextsAgreeWithTheFullReader) {
  // Escape sequences of each kind, a surrogate and an out-of-range code point in escapes, an
  // unknown escape, a raw tab inside quotes, a trailing document marker, a trailing comment, a
  // missing final newline and repeated keys in params and in a step.
  const std::string rows[] = {
      "id: \"\\0\\a\\b\\t\\n\\v\\f\\r\\e\\\"\\\\\\N\\_\\L\\P\"\nname: \"n\"\nicon: \"\"\ncolor: "
      "\"\"\nsteps: []\n",
      "id: \"\\x41\\xe9\\u00e9\\uFFFD\\U0001F600\"\nname: \"n\"\nicon: \"\"\ncolor: \"\"\nsteps: "
      "[]\n",
      "id: \"\\uD800\"\nname: \"n\"\nicon: \"\"\ncolor: \"\"\nsteps: []\n",
      "id: \"\\U00110000\"\nname: \"n\"\nicon: \"\"\ncolor: \"\"\nsteps: []\n",
      "id: \"\\q\"\nname: \"n\"\nicon: \"\"\ncolor: \"\"\nsteps: []\n",
      "id: \"a\tb\"\nname: \"n\"\nicon: \"\"\ncolor: \"\"\nsteps: []\n",
      "id: \"x\"\nname: \"n\"\nicon: \"\"\ncolor: \"\"\nsteps: []\n---\n",
      "id: \"x\"\nname: \"n\"\nicon: \"\"\ncolor: \"\"\nsteps: [] # c\n",
      "id: \"x\"\nname: \"n\"\nicon: \"\"\ncolor: \"\"\nsteps: []",
      "id: \"x\"\nname: \"n\"\nicon: \"\"\ncolor: \"\"\nsteps:\n- type: \"t\"\n  title: \"\"\n  "
      "value: \"\"\n"
      "  params:\n    \"u\": \"1\"\n    \"u\": \"2\"\n",
      "id: \"x\"\nname: \"n\"\nicon: \"\"\ncolor: \"\"\nsteps:\n- type: \"t\"\n  title: \"\"\n  "
      "value: \"\"\n"
      "- type: \"t\"\n  title: \"\"\n  value: \"\"\n  title: \"again\"\n",
  };
  for (const std::string& text : rows) {
    auto fast = read_canonical_qv(text);
    // The quick reader may decline any row; only an answer that differs from the full reader
    // counts as a failure.
    if (!fast) continue;
    auto full = read_qv_text(text);
    ASSERT_TRUE(full.has_value()) << text;
    EXPECT_EQ(*fast, *full) << text;
  }
}

// Mutated writer output: whenever the quick reader answers, the full reader
// must give the same shortcut.
TEST(QvFast, MutationsNeverDisagree) {
  // A fixed seed makes every run apply the same mutations, so a failure can be reproduced.
  std::mt19937 random(20261215);
  // Pieces that matter to the format: quote, backslash, line breaks, indicators, blanks, escape
  // letters and a few multi-byte characters.
  const std::string alphabet[] = {"\"",       "\\", "\n", " ", ":", "-", "#",  "x",
                                  "u",        "0",  "\t", "?", "{", "[", "\r", "\xc2\x85",
                                  "\xc2\xa0", "U",  "'",  "&", "*", "!"};
  std::vector<std::string> bases;
  // Four writer outputs serve as starting points: plain text, an embedded line break, a multi-byte
  // character and an embedded quote.
  for (const char* t : {"plain", "a\nb", "\xe2\x80\xa8", "q\"uote"}) {
    bases.push_back(*write_qv_shortcut(corpus_shortcut(t)));
  }
  int agreed = 0;
  for (int round = 0; round < 30000; ++round) {
    std::string text = bases[round % bases.size()];
    // One to three edits per round, each replacing, inserting or erasing at a random byte offset.
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      // Each base is many bytes long and a round erases at most three, so text never becomes empty
      // and the modulo never divides by zero.
      const std::size_t at = random() % text.size();
      const std::string& piece = alphabet[random() % std::size(alphabet)];
      switch (random() % 3) {
        case 0:
          text.replace(at, 1, piece);
          break;
        case 1:
          text.insert(at, piece);
          break;
        default:
          text.erase(at, 1);
          break;
      }
    }
    // A byte-level edit can split a multi-byte character, and such texts are skipped rather than
    // offered to either reader.
    if (!unicode::is_valid_utf8(text)) continue;
    auto fast = read_canonical_qv(text);
    if (!fast) continue;
    auto full = read_qv_text(text);
    ASSERT_TRUE(full.has_value()) << full.error() << "\n" << text;
    ASSERT_EQ(*fast, *full) << text;
    ++agreed;
  }
  EXPECT_GT(agreed, 1000);  // the quick reader was exercised, not just skipped
}

}  // namespace
}  // namespace quarvel

namespace quarvel {
namespace {

// The quick writer must give the emitter's bytes exactly.
TEST(QvFastWrite, MatchesTheEmitterByteForByte) {
  // Samples are the corpus shortcuts, 2000 random ones and a default-constructed one.
  std::vector<Shortcut> samples;
  for (const std::string& t : corpus_texts()) samples.push_back(corpus_shortcut(t));
  std::mt19937 random(7);
  // Code points at the edges that matter: control characters, quote and indicator characters, the
  // one-, two-, three- and four-byte UTF-8 boundaries, the neighbours of the surrogate range and
  // the last valid code point.
  const char32_t points[] = {0x00,   0x07,   0x09,   0x0a,   0x0d,   0x1b,    0x1f,    ' ',
                             '"',    '\\',   ':',    '#',    'a',    0x7f,    0x80,    0x85,
                             0x9f,   0xa0,   0xe9,   0x7ff,  0x800,  0x2028,  0x2029,  0xd7ff,
                             0xe000, 0xfeff, 0xfffd, 0xfffe, 0xffff, 0x10000, 0x1f600, 0x10ffff};
  for (int round = 0; round < 2000; ++round) {
    std::u32string text;
    const int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) text.push_back(points[random() % std::size(points)]);
    std::string utf8 = unicode::encode(text);
    // Every seventh round appends 125 to 132 'k' bytes, so long texts are covered as well as short
    // ones.
    if (round % 7 == 0) utf8 += std::string(125 + random() % 8, 'k');
    samples.push_back(corpus_shortcut(utf8));
  }
  Shortcut bare;
  samples.push_back(bare);
  for (const Shortcut& s : samples) {
    auto emitted = write_qv_shortcut(s);
    ASSERT_TRUE(emitted.has_value());
    // The quick writer must succeed wherever the emitter does and give identical bytes; its output
    // must then be read by the quick reader.
    auto quick = write_canonical_qv(s);
    ASSERT_TRUE(quick.has_value());
    ASSERT_EQ(*quick, *emitted);
    auto read = read_canonical_qv(*quick);
    ASSERT_TRUE(read.has_value()) << *quick;
  }
  Shortcut bad;
  // A lone 0xff byte is not valid UTF-8, so the quick writer must refuse it rather than write it.
  bad.name = "\xff";
  EXPECT_FALSE(write_canonical_qv(bad).has_value());
}

}  // namespace
}  // namespace quarvel
