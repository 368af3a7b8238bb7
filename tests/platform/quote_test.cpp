#include "platform/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace zarvel {
namespace {

struct QuoteCase {
  std::string input;
  std::string want;
};

void ExpectQuoted(const QuoteCase& c) {
  EXPECT_EQ(QuoteText(c.input), c.want) << "input bytes: " << c.input.size();
}

TEST(QuoteText, AsciiAndShortEscapes) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"backup", R"("backup")"},
      {"yes", R"("yes")"},
      {"a b~!", R"("a b~!")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir\\", R"("C:\\dir\\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\x01\x1b\x1f\x7f", R"("\x01\x1b\x1f\x7f")"},
      {std::string("a\0b", 3), R"("a\x00b")"},
      {"'", R"("'")"},
  };
  for (const QuoteCase& c : cases) ExpectQuoted(c);
}

TEST(QuoteText, CopiesPrintableUtf8) {
  const QuoteCase cases[] = {
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\"\xE6\x97\xA5\xE6\x9C\xAC\""},
      {"\xEF\xBC\x9A", "\"\xEF\xBC\x9A\""},          // U+FF1A
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // U+1F600
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},          // U+FFFD itself is printable
      {"\xC2\xA1", "\"\xC2\xA1\""},                  // U+00A1, just past NBSP
  };
  for (const QuoteCase& c : cases) ExpectQuoted(c);
}

TEST(QuoteText, EscapesCharactersThatCannotBePrinted) {
  const QuoteCase cases[] = {
      {"\xC2\x80\xC2\x85\xC2\x9F", R"("\u0080\u0085\u009f")"},  // C1 controls
      {"\xC2\xA0", R"("\u00a0")"},
      {"\xC2\xAD", R"("\u00ad")"},
      {"\xE2\x80\x80\xE2\x80\x8A", R"("\u2000\u200a")"},
      {"\xE2\x80\x8B\xE2\x80\x8F", R"("\u200b\u200f")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"\xE2\x80\xAA\xE2\x80\xAE", R"("\u202a\u202e")"},
      {"\xE2\x81\xA0\xE2\x81\xAF", R"("\u2060\u206f")"},
      {"\xE3\x80\x80", R"("\u3000")"},
      {"\xEF\xBB\xBF", R"("\ufeff")"},
      {"\xEE\x80\x80\xEF\xA3\xBF", R"("\ue000\uf8ff")"},                    // private use
      {"\xEF\xB7\x90\xEF\xBF\xBE\xEF\xBF\xBF", R"("\ufdd0\ufffe\uffff")"},  // non-characters
      {"\xF0\x9F\xBF\xBF", R"("\U0001ffff")"},
      {"\xF3\xB0\x80\x80", R"("\U000f0000")"},
      {"\xF4\x8F\xBF\xBF", R"("\U0010ffff")"},
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},  // language tag
  };
  for (const QuoteCase& c : cases) ExpectQuoted(c);
}

TEST(QuoteText, EscapesEachByteOfInvalidUtf8) {
  const QuoteCase cases[] = {
      {"\xFF", R"("\xff")"},
      {"\x80"
       "a",
       R"("\x80a")"},
      {"\xC3", R"("\xc3")"},  // truncated at the end
      {"\xE2\x82"
       "x",
       R"("\xe2\x82x")"},                             // truncated in the middle
      {"\xC0\xAF", R"("\xc0\xaf")"},                  // overlong '/'
      {"\xE0\x80\xAF", R"("\xe0\x80\xaf")"},          // overlong '/'
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},          // surrogate U+D800
      {"\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", R"("\xf8\x88\x80\x80\x80")"},
      {"\xC3\xA9\xA9", "\"\xC3\xA9\\xa9\""},  // valid, then a stray byte
  };
  for (const QuoteCase& c : cases) ExpectQuoted(c);
}

}  // namespace
}  // namespace zarvel
