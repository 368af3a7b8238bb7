#include "torrent/tracker_url.h"

#include <gtest/gtest.h>

namespace zarvel {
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

}  // namespace
}  // namespace zarvel
