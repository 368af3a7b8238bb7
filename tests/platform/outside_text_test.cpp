#include "platform/outside_text.h"

#include <gtest/gtest.h>

#include <string>

// A namespace of the file's own: a unity build compiles it beside files
// whose helpers have the same names.
namespace zarvel::outside_text_test {
namespace {

struct Case {
  std::string text;
  std::string shown;
};

TEST(EscapeOutsideText, ShowsEveryControlVisibly) {
  const Case cases[] = {
      {"plain name.iso", "plain name.iso"},
      // A name that would forge a line of its own after a newline.
      {"x\n2026/12/19 12:00:00 successfully moved torrent: y",
       "x\\n2026/12/19 12:00:00 successfully moved torrent: y"},
      {"\x1b]0;owned\x07title", "\\x1b]0;owned\\atitle"},  // OSC window title, BEL
      {"\x1b[2J\x1b[31mred", "\\x1b[2J\\x1b[31mred"},
      {"a\rb\tc\v\f\b", "a\\rb\\tc\\v\\f\\b"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"raw C1 \x9b"
       "31m",
       "raw C1 \\x9b31m"},  // CSI as one raw byte
      {"utf8 C1 \xC2\x9B"
       "31m",
       "utf8 C1 \\u009b31m"},                     // U+009B
      {"\xC2\x85next line", "\\u0085next line"},  // NEL
      {"bidi \xE2\x80\xAE"
       "gpj.exe",
       "bidi \\u202egpj.exe"},  // RIGHT-TO-LEFT OVERRIDE
      {"sep\xE2\x80\xA8line", "sep\\u2028line"},
      {"bad \xFF\xC3 utf8", "bad \\xff\\xc3 utf8"},
      // Printable text beyond ASCII stays, backslashes too.
      {"caf\xC3\xA9 \xE6\x97\xA5\xE3\x80\x80 C:\\x", "caf\xC3\xA9 \xE6\x97\xA5\xE3\x80\x80 C:\\x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string shown = EscapeOutsideText(c.text, 1000);
    EXPECT_EQ(shown, c.shown);
    // Escaping again changes nothing: a text escaped by a client and again
    // by the run loop reads the same.
    EXPECT_EQ(EscapeOutsideText(shown, 1000), shown);
  }
}

TEST(EscapeOutsideText, CutsAtAWholeCharacterOrEscapeAndMarksIt) {
  const std::string mark = "\xE2\x80\xA6";
  EXPECT_EQ(EscapeOutsideText("abcdef", 6), "abcdef");
  EXPECT_EQ(EscapeOutsideText("abcdefg", 6), "abcdef" + mark);
  EXPECT_EQ(EscapeOutsideText("abcd\x1b", 5), "abcd" + mark);      // "\x1b" would not fit
  EXPECT_EQ(EscapeOutsideText("abcd\xC3\xA9", 5), "abcd" + mark);  // nor would half an é
  EXPECT_EQ(EscapeOutsideText(std::string(100000, '\n'), kShownNameBytes).size(),
            kShownNameBytes + mark.size());
}

}  // namespace
}  // namespace zarvel::outside_text_test
