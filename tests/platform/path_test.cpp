#include "platform/path.h"

#include <gtest/gtest.h>

// A namespace of the file's own: a unity build compiles it beside files
// whose helpers have the same names.
namespace zarvel::path_test {
namespace {

TEST(CleanPathTest, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"/", "/"},
      {"//", "/"},
      {"a", "a"},
      {"a/", "a"},
      {"a//b///c", "a/b/c"},
      {"./torrents/", "torrents"},
      {"./torrents//a.torrent", "torrents/a.torrent"},
      {"a/./b/.", "a/b"},
      {"a/../b", "b"},
      {"a/b/../../c", "c"},
      {"a/..", "."},
      {"../t", "../t"},
      {"../../t/..", "../.."},
      {"a/../../x", "../x"},
      {"/..", "/"},
      {"/../../x", "/x"},
      {"/a/../..", "/"},
      {"...", "..."},
      {"a/.../..", "a"},
      {"..a/.b", "..a/.b"},
      {"a\\b/*", "a\\b/*"},  // no character but "/" and "." elements is special
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << "path: " << c.in;
}

TEST(JoinPathTest, JoinsThenCleans) {
  EXPECT_EQ(JoinPath(".", "a.torrent"), "a.torrent");
  EXPECT_EQ(JoinPath("/", "a.torrent"), "/a.torrent");
  EXPECT_EQ(JoinPath("./torrents/", "a.torrent"), "torrents/a.torrent");
  EXPECT_EQ(JoinPath("a/../b", "a.torrent"), "b/a.torrent");
}

TEST(BaseNameTest, PartAfterLastSlash) {
  EXPECT_EQ(BaseName("dir/sub/a.torrent"), "a.torrent");
  EXPECT_EQ(BaseName("a.torrent"), "a.torrent");
  EXPECT_EQ(BaseName("/a"), "a");
  EXPECT_EQ(BaseName("dir/"), "");
}

}  // namespace
}  // namespace zarvel::path_test
