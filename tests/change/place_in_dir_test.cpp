#include "change/place_in_dir.h"

#include <gtest/gtest.h>

namespace zarvel {
namespace {

TEST(PlaceInDir, Table) {
  struct Case {
    const char* dir;
    const char* path;
    const char* placed;
  } cases[] = {
      {"backup", "torrents/a.torrent", "backup/a.torrent"},
      {"backup///", "torrents/a.torrent", "backup/a.torrent"},
      {"/", "a.torrent", "/a.torrent"},
      {"///", "x/a.torrent", "/a.torrent"},
      {"", "x/a.torrent", "/a.torrent"},
      {"./b/../c", "a.torrent", "./b/../c/a.torrent"},
      {"t*", "t1/a b.torrent", "t*/a b.torrent"},
      {"out", "/abs/dir/.torrent", "out/.torrent"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlaceInDir(c.dir, c.path), c.placed) << c.dir << " + " << c.path;
  }
}

}  // namespace
}  // namespace zarvel
