#include "platform/pattern.h"

#include <gtest/gtest.h>

#include <string>

// A namespace of the file's own: a unity build compiles it beside files
// whose helpers have the same names.
namespace zarvel::pattern_test {
namespace {

TEST(MatchPatternTest, Table) {
  struct Case {
    std::string pattern;
    std::string name;
    bool want;
  };
  const Case cases[] = {
      // Literals compare byte for byte, case-sensitively.
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"ab", "abc", false},
      {"", "", true},
      {"", "a", false},
      // "*": any run, none included, never "/".
      {"*.torrent", "a.torrent", true},
      {"*.torrent", ".torrent", true},
      {"*.torrent", ".x.torrent", true},
      {"*.torrent", "a.TORRENT", false},
      {"*.torrent", "a.torrent.bak", false},
      {"*.torrent", "a.torrent.torrent", true},
      {"*", "", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"**x", "abx", true},
      {"*", "a/b", false},
      {"a*/b", "ax/b", true},
      {"a*/b", "a/x/b", false},
      // "?": exactly one character, a whole UTF-8 sequence when valid.
      {"?", "a", true},
      {"?", "", false},
      {"??", "a", false},
      {"?", "/", false},
      {"?", "\xC3\xA9", true},  // é, two bytes
      {"??", "\xC3\xA9", false},
      {"?", "\xE2\x82\xAC", true},      // €, three bytes
      {"?", "\xF0\x9F\x98\x80", true},  // four bytes
      {"??", "\xC3\x28", true},         // invalid: a lone byte, then "("
      {"?", "\xFF", true},
      {"?", "\xC3", true},       // truncated sequence: one byte
      {"?", "\xC0\xAF", false},  // overlong "/": two lone bytes
      {"*?", "\xC3\xA9", true},
      // Classes.
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[a-c]x", "bx", true},
      {"[a-cx-z]", "y", true},
      {"[a-cx-z]", "m", false},
      {"[^a-c]", "m", true},
      {"[^a-c]", "b", false},
      {"[^a]", "", false},
      {"[\\]]", "]", true},
      {"[\\-]", "-", true},
      {"[a\\-z]", "b", false},
      {"[*?]", "*", true},
      {"[*?]", "a", false},
      {"[\xC3\xA9]", "\xC3\xA9", true},
      {"[^\xC3\xA9]", "\xC3\xA9", false},
      {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},
      {"[a-z]", "\xC3\xA9", false},
      {"[^a]", "/", false},
      {"[\xFF]", "\xFF", true},  // a lone byte stands for itself
      {"[\xFE]", "\xFF", false},
      {"[^a-z]", "\xFF", true},
      // "\" makes the next character literal.
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"\\?x", "?x", true},
      {"\\[a]", "[a]", true},
      {"a\\\\b", "a\\b", true},
      {"\\a", "a", true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(CheckPattern(c.pattern).ok()) << "pattern: " << c.pattern;
    EXPECT_EQ(MatchPattern(c.pattern, c.name), c.want)
        << "pattern: " << c.pattern << " name: " << c.name;
  }
}

TEST(MatchPatternTest, ManyStarsStayFast) {
  // A naive backtracking matcher takes exponential time here.
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "*a";
  pattern += "b";
  EXPECT_FALSE(MatchPattern(pattern, std::string(200, 'a')));
}

TEST(CheckPatternTest, MalformedPatterns) {
  struct Case {
    std::string pattern;
    std::string fault;
  };
  const Case cases[] = {
      {"tor[rents", "unclosed \"[\""},
      {"[", "unclosed \"[\""},
      {"[a", "unclosed \"[\""},
      {"[^", "unclosed \"[\""},
      {"[a-", "unclosed \"[\""},
      {"[a-b", "unclosed \"[\""},
      {"[\\", "unclosed \"[\""},
      {"[\\]", "unclosed \"[\""},
      {"[]", "empty class"},
      {"[^]", "empty class"},
      {"[]a]", "empty class"},
      {"[]]", "empty class"},
      {"[^]]", "empty class"},
      {"[-a]", "class character starts with \"-\""},
      {"[a-b-c]", "class character starts with \"-\""},
      {"[a--]", "class character starts with \"-\""},
      {"[a-]", "class range lacks its end"},
      {"abc\\", "\"\\\" at the end"},
      // The whole pattern is checked, also past where a name fails.
      {"x*[", "unclosed \"[\""},
      {"a[b]c[", "unclosed \"[\""},
  };
  for (const Case& c : cases) {
    Status checked = CheckPattern(c.pattern);
    EXPECT_FALSE(checked.ok()) << "pattern: " << c.pattern;
    EXPECT_EQ(checked.text(), c.fault) << "pattern: " << c.pattern;
    EXPECT_FALSE(MatchPattern(c.pattern, "x")) << "pattern: " << c.pattern;
  }
}

TEST(CheckPatternTest, WellFormedOddities) {
  // "]", "-" and "^" are plain outside a class; a reversed range is empty but
  // well formed.
  for (const char* pattern : {"", "]", "a]", "-", "^", "[\\-]", "[a]]", "\\\\", "[\xFF-\xFE]"}) {
    EXPECT_TRUE(CheckPattern(pattern).ok()) << "pattern: " << pattern;
  }
}

TEST(HasPatternCharsTest, FourSpecialCharacters) {
  EXPECT_FALSE(HasPatternChars("./torrents/a-b]^"));
  for (const char* text : {"a*", "a?", "a[", "a\\"}) EXPECT_TRUE(HasPatternChars(text)) << text;
}

}  // namespace
}  // namespace zarvel::pattern_test
