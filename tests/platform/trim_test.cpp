#include "platform/trim.h"

#include <gtest/gtest.h>

#include <string>

namespace zarvel {
namespace {

struct TrimCase {
  std::string input;
  std::string want;
};

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  const TrimCase cases[] = {
      {"", ""},
      {"d", "d"},
      {"  d  ", "d"},
      {"\t\n\v\f\r d \r\n", "d"},
      {"   ", ""},
      {" a b ", "a b"},  // inner space stays
      {"\xC2\x85"
       "d"
       "\xC2\xA0",
       "d"},  // U+0085, U+00A0
      {"\xE1\x9A\x80"
       "d"
       "\xE3\x80\x80",
       "d"},  // U+1680, U+3000
      {"\xE2\x80\x80\xE2\x80\x8A"
       "d"
       "\xE2\x80\xA8\xE2\x80\xA9",
       "d"},  // U+2000, U+200A, U+2028/9
      {"\xE2\x80\xAF"
       "d"
       "\xE2\x81\x9F",
       "d"},                                // U+202F, U+205F
      {"\xE2\x80\xA8\xE3\x80\x80 \t", ""},  // only white space
      {"a\xE3\x80\x80"
       "b",
       "a\xE3\x80\x80"
       "b"},
  };
  for (const TrimCase& c : cases) {
    EXPECT_EQ(TrimSpace(c.input), c.want) << "input: " << c.input;
  }
}

TEST(TrimSpace, KeepsCharactersOutsideWhiteSpace) {
  const TrimCase cases[] = {
      {"\xE2\x80\x8B"
       "d"
       "\xE2\x80\x8B",
       "\xE2\x80\x8B"
       "d"
       "\xE2\x80\x8B"},  // U+200B
      {"\xEF\xBB\xBF"
       "d",
       "\xEF\xBB\xBF"
       "d"},  // U+FEFF
      {"\x1C"
       "d"
       "\x1F",
       "\x1C"
       "d"
       "\x1F"},  // separators
      {"\xE1\xA0\x8E"
       "d",
       "\xE1\xA0\x8E"
       "d"},  // U+180E
  };
  for (const TrimCase& c : cases) {
    EXPECT_EQ(TrimSpace(c.input), c.want) << "input: " << c.input;
  }
}

TEST(TrimSpace, StopsAtBytesThatAreNotValidUtf8) {
  const TrimCase cases[] = {
      {" \x85 ", "\x85"},  // a lone U+0085 byte is no space
      {" \xA0"
       "d",
       "\xA0"
       "d"},
      {"\xFF d \xFE", "\xFF d \xFE"},
      {"d \xE2\x80", "d \xE2\x80"},  // truncated U+2000
      {"\xE3\x80 ", "\xE3\x80"},
      {"\xC0\xA0 d", "\xC0\xA0 d"},  // overlong space
      {"\xE0\x80\xA0"
       "d",
       "\xE0\x80\xA0"
       "d"},                         // overlong space
      {"\xF0\xE2\x80\x80", "\xF0"},  // bad lead, then a real U+2000
      {"\xE2\x80\x80\x80", "\x80"},  // U+2000 and a stray byte
      {"\x80\xE2\x80\x80"
       "d",
       "\x80\xE2\x80\x80"
       "d"},
  };
  for (const TrimCase& c : cases) {
    EXPECT_EQ(TrimSpace(c.input), c.want) << "input: " << c.input;
  }
}

TEST(TrimSpace, KeepsEmbeddedZeroBytes) {
  const std::string input(" a\0b ", 5);
  EXPECT_EQ(TrimSpace(input), std::string("a\0b", 3));
}

}  // namespace
}  // namespace zarvel
