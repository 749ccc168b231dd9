/*
 * Checks the text helpers on raw bytes spelled as hex escapes, so the expected results don't
 * depend on the source file's encoding. UTF-8 validation, lossy decoding, lower-casing, trimming
 * and percent-escaping are each called directly and compared with literal results.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include "base/percent_escape.hpp"

namespace launcher {
namespace {

TEST(Text, Utf8ValidityAndLossyDecoding) {
  EXPECT_TRUE(is_valid_utf8("plain \xc3\xa9t\xc3\xa9"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
  // The literals are split before "b" because a hex escape takes in every hex digit that follows,
  // so "\xffb" would be read as one escape.
  EXPECT_EQ(utf8_lossy("a\xff"
                       "b"),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(utf8_lossy("a\xe2\x82"), "a\xef\xbf\xbd");  // truncated sequence: one replacement
}

TEST(Text, LowerCasesUnicode) {
  EXPECT_EQ(utf8_to_lower("VELM"), "velm");
  EXPECT_EQ(utf8_to_lower("\xc3\x89T\xc3\x89"), "\xc3\xa9t\xc3\xa9");  // ÉTÉ
  EXPECT_EQ(utf8_to_lower("\xd0\x96"), "\xd0\xb6");                    // Cyrillic Zhe
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_whitespace("  a b \t\n"), "a b");
  EXPECT_EQ(trim_whitespace("\xc2\xa0x\xe3\x80\x80"), "x");  // no-break and ideographic space
  EXPECT_EQ(trim_whitespace(" \t "), "");
}

TEST(Text, PercentEscapesAllButUnreservedBytes) {
  // Views carry their own length, which lets the last case include a NUL byte.
  const struct {
    std::string_view text;
    std::string_view escaped;
  } cases[] = {
      {"region-0_a.atlas~", "region-0_a.atlas~"},
      {"", ""},
      {"a b?c#d%e/f", "a%20b%3Fc%23d%25e%2Ff"},
      {"a+b&c=d;[e]@f", "a%2Bb%26c%3Dd%3B%5Be%5D%40f"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {std::string_view("\0\x7f\xff", 3), "%00%7F%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_escaped(c.text), c.escaped) << c.text;
}

}  // namespace
}  // namespace launcher
