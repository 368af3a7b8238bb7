#include "torrent/tracker_url.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// A namespace of the file's own: a unity build compiles it beside files
// whose helpers have the same names.
namespace zarvel::tracker_url_test {
namespace {

TEST(RemoveHttpPrefix, Table) {
  struct Case {
    const char* url;
    const char* form;
  } cases[] = {
      {"http://t.example/announce", "t.example/announce"},
      {"https://t.example/announce", "t.example/announce"},
      {"t.example/announce", "t.example/announce"},
      {"udp://t.example:80", "udp://t.example:80"},
      {"", ""},
      {"http://", ""},
      {"https://", ""},
      // The scheme found further on still costs the first bytes.
      {"udp://t/?r=http://x", "/?r=http://x"},
      {"http://t/?r=https://x", "/?r=https://x"},
      {"HTTP://t", "HTTP://t"},
      {"Https://t", "Https://t"},
  };
  for (const Case& c : cases) EXPECT_EQ(RemoveHttpPrefix(c.url), c.form) << c.url;
}

// The old URL of a move is taken in its comparison form, whichever scheme
// it was typed with; the new one stays as typed.
TEST(MakeTrackerMove, NamesTheOldTrackerInEitherScheme) {
  const TrackerMove move = MakeTrackerMove("https://t.example/a", "http://n.example/");
  EXPECT_EQ(move.new_url, "http://n.example/");
  EXPECT_TRUE(NamesOldTracker("http://t.example/a", move));
  EXPECT_TRUE(NamesOldTracker("t.example/a", move));
  EXPECT_FALSE(NamesOldTracker("udp://t.example/a", move));
  EXPECT_FALSE(NamesOldTracker("http://t.example/a/", move));
}

// True when an occurrence of `part` may begin inside another.
bool OverlapsItself(std::string_view part) {
  for (size_t k = 1; k < part.size(); ++k) {
    if (part.substr(0, k) == part.substr(part.size() - k)) return true;
  }
  return false;
}

// A part move matches and rewrites byte for byte: every occurrence, from
// left to right without overlap, with no scheme rule; UTF-8 and %-escapes
// are bytes like any other.
TEST(PartMove, MatchesAndRewritesEveryOccurrence) {
  struct Case {
    const char* from;
    const char* to;
    const char* url;
    const char* moved;  // nullptr: not matched
  } cases[] = {
      {"old.example", "new.example", "https://old.example/KEY/announce",
       "https://new.example/KEY/announce"},
      {"old.example", "new.example", "udp://old.example:80", "udp://new.example:80"},
      {"KEY1", "KEY2", "http://t.example/KEY1/announce", "http://t.example/KEY2/announce"},
      // At the start, in the middle, at the end, several times.
      {"http://a", "https://b", "http://a.example/", "https://b.example/"},
      {"/a/", "/b/", "http://t/a/a/a/x", "http://t/b/a/b/x"},
      {"ce", "CE", "http://t/announce", "http://t/announCE"},
      {"aa", "a", "aaaaa", "aaa"},
      {"k", "", "http://t/?k=k", "http://t/?="},
      // The scheme counts as bytes: "http://old" does not reach https.
      {"http://old", "http://new", "https://old/announce", nullptr},
      {"Old", "New", "http://old/announce", nullptr},
      // UTF-8 and %-escapes are not decoded.
      {"h\xc3\xb6st", "host", "http://h\xc3\xb6st/a", "http://host/a"},
      {"%2F", "/", "http://t/a%2Fb%2f", "http://t/a/b%2f"},
      {"h\xc3\xb6st", "host", "http://h%C3%B6st/a", nullptr},
      // A new part that holds the old one: what it made already is left, so
      // a second move changes nothing.
      {"t.example", "new.t.example", "http://new.t.example/a", nullptr},
      {"t.example", "new.t.example", "http://t.example/?r=new.t.example",
       "http://new.t.example/?r=new.t.example"},
      {"/a", "/a/a", "http://t/a/a/x", nullptr},
      {"/a", "/a/a", "http://t/a/x/a", "http://t/a/a/x/a/a"},
      {"a", "ba", "http://ba/a", "http://ba/ba"},
  };
  for (const Case& c : cases) {
    const TrackerMove move = MakeTrackerMove(c.from, c.to, true);
    SCOPED_TRACE(c.url);
    ASSERT_EQ(NamesOldTracker(c.url, move), c.moved != nullptr);
    if (c.moved == nullptr) continue;
    const std::string moved = MovedUrl(c.url, move);
    EXPECT_EQ(moved, c.moved);
    EXPECT_FALSE(IsMovedForm(c.url, move));
    // Moved once is moved for good, unless occurrences of the old part
    // overlapped, so that replacing one left another ("/a/" in "/a/a/").
    if (!OverlapsItself(c.from)) {
      EXPECT_TRUE(IsMovedForm(moved, move)) << moved;
    }
  }
}

// Whole-URL moves give the new URL as typed; both kinds note what they
// give, each distinct rewrite once.
TEST(MovedUrl, NotesEachDistinctRewriteOnce) {
  RewriteList rewrites;
  TrackerMove whole = MakeTrackerMove("http://t/a", "udp://n/a");
  whole.rewrites = &rewrites;
  EXPECT_EQ(MovedUrl("https://t/a", whole), "udp://n/a");
  EXPECT_TRUE(IsMovedForm("udp://n/a", whole));
  EXPECT_FALSE(IsMovedForm("udp://n/b", whole));
  TrackerMove part = MakeTrackerMove("/a", "/b", true);
  part.rewrites = &rewrites;
  EXPECT_EQ(MovedUrl("http://t/a", part), "http://t/b");
  EXPECT_EQ(MovedUrl("http://t/a", part), "http://t/b");
  EXPECT_EQ(MovedUrl("https://t/a", whole), "udp://n/a");
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(rewrites.rewrites(),
            (std::vector<Pair>{{"https://t/a", "udp://n/a"}, {"http://t/a", "http://t/b"}}));
}

TEST(RewriteList, LinesStopAtTheCapWithACount) {
  RewriteList rewrites;
  EXPECT_TRUE(rewrites.Lines(2).empty());
  rewrites.Add("a", "b");
  rewrites.Add("c\x1b[2J\n", "d");
  EXPECT_EQ(rewrites.Lines(2), (std::vector<std::string>{"moving tracker: a -> b",
                                                         "moving tracker: c\\x1b[2J\\n -> d"}));
  rewrites.Add("e", "f");
  EXPECT_EQ(rewrites.Lines(2).back(), "... and 1 more rewrite");
  rewrites.Add("g", "h");
  EXPECT_EQ(rewrites.Lines(2),
            (std::vector<std::string>{"moving tracker: a -> b", "moving tracker: c\\x1b[2J\\n -> d",
                                      "... and 2 more rewrites"}));
}

}  // namespace
}  // namespace zarvel::tracker_url_test
