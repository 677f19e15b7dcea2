/*
 * Checks full case mapping that ignores the process locale, trimming by the White_Space property,
 * and UTF-8 validation, repair and code point counting.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

#include <clocale>

namespace quarvel::unicode {
namespace {

TEST(Unicode, CaseMappingIsFullAndLocaleFree) {
  // A Turkish process locale must not give the dotless i.
  std::setlocale(LC_ALL, "tr_TR.UTF-8");
  // Full mapping may change the length: one sharp s becomes two capitals.
  EXPECT_EQ(to_upper("straße"), "STRASSE");
  // Capital sigma lowers to its final form at the end of each word.
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");
  EXPECT_EQ(to_lower("ΣΑΣ ΜΑΣ"), "σας μας");
  EXPECT_EQ(to_lower("TITLE I"), "title i");
  EXPECT_EQ(to_upper("istanbul"), "ISTANBUL");
  EXPECT_EQ(to_lower("İ"), "i\xCC\x87");
  // Restores the "C" locale so later tests in the process run without the Turkish one.
  std::setlocale(LC_ALL, "C");
}

TEST(Unicode, TrimUsesWhiteSpaceProperty) {
  EXPECT_EQ(trim("\u3000\u00a0 a b\t\n\u2028\u0085"), "a b");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim(" \u200b "), "\u200b");  // zero width space is not White_Space
  EXPECT_EQ(trim_start("  x "), "x ");
  // The trailing space is stripped even though an invalid byte precedes it, and that byte is kept.
  EXPECT_EQ(trim_end("  x \xff "), "  x \xff");
}

TEST(Unicode, Utf8ValidationAndRepair) {
  EXPECT_TRUE(is_valid_utf8("héllo \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // beyond U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));          // truncated
  EXPECT_EQ(to_valid_utf8("a\xE2\x82z"), "a\xEF\xBF\xBDz");
  // A truncated sequence becomes one replacement character, while each byte of an overlong form is
  // replaced on its own.
  EXPECT_EQ(to_valid_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(length("añ😀"), 3u);
}

}  // namespace
}  // namespace quarvel::unicode
