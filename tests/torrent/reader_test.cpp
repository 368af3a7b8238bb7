#include "torrent/reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/disk.h"
#include "support/temp_dir.h"
#include "torrent/bencode_decoder.h"

// A namespace of the file's own: a unity build compiles it beside files
// whose helpers have the same names.
namespace zarvel::reader_test {
namespace {

using test::Disk;
using Tiers = std::vector<std::vector<std::string>>;
using Texts = std::vector<std::string>;

TorrentMeta Load(const std::string& bytes) {
  Result<TorrentMeta> result = DecodeTorrent(bytes);
  EXPECT_TRUE(result.ok()) << "refused: " << bytes << " ("
                           << (result.ok() ? "" : result.error_text()) << ")";
  return result.ok() ? result.value() : TorrentMeta{};
}

bool Refused(const std::string& bytes) { return !DecodeTorrent(bytes).ok(); }

// Wraps a value under a key of the top-level dictionary.
std::string Under(const std::string& key, const std::string& value) {
  return "d" + std::to_string(key.size()) + ":" + key + value + "e";
}

TEST(ReadTorrent, TopLevelValue) {
  EXPECT_EQ(Load("de"), TorrentMeta{});
  EXPECT_EQ(Load("d8:announce3:abce trailing bytes, even de or garbage").announce, "abc");
  EXPECT_EQ(Load("ld8:announce1:aee").announce, "a");
  for (const char* refused :
       {"", " de", "\nde", "i5e", "3:abc", "e", "le", "ldedee", "x", "d", "l"}) {
    EXPECT_TRUE(Refused(refused)) << "accepted: " << refused;
  }
}

TEST(ReadTorrent, CreationDateTakesIntegersAndSkipsMismatches) {
  struct Case {
    const char* value;
    int64_t expected;
  } cases[] = {
      {"i007e", 7},
      {"i+5e", 5},
      {"i-0e", 0},
      {"li5ee", 5},
      {"le", 0},
      {"3:abc", 0},
      {"lli9eee", 9},
      {"li1ei2ee", 0},
      {"l3:abce", 0},
      {"d1:ai1ee", 0},
      {"i-9223372036854775808e", INT64_MIN},
      {"i9223372036854775807e", INT64_MAX},
  };
  for (const Case& c : cases) {
    TorrentMeta meta = Load("d13:creation date" + std::string(c.value) + "7:comment1:ce");
    EXPECT_EQ(meta.creation_date, c.expected) << c.value;
    EXPECT_EQ(meta.comment, "c") << "keys after a skipped value still load: " << c.value;
  }
  for (const char* refused : {"ie", "i-e", "i5.0e", "i 5e", "i9223372036854775808e",
                              "i-9223372036854775809e", "i5", "lie e", "l3:abcie e"}) {
    EXPECT_TRUE(Refused(Under("creation date", refused))) << refused;
  }
}

TEST(ReadTorrent, TextFields) {
  struct Case {
    const char* value;
    const char* expected;
  } cases[] = {
      {"l3:abce", "abc"}, {"05:hello", "hello"}, {"d1:xi1ee", ""},
      {"0:", ""},         {"ll3:abcee", "abc"},  {"ld1:xi1eee", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Load(Under("announce", c.value)).announce, c.expected) << c.value;
  for (const char* refused : {"l3:abc3:defe", "i5e", "le", "3:ab", "-1:a", "1a:x"}) {
    EXPECT_TRUE(Refused(Under("announce", refused))) << refused;
  }
  TorrentMeta all = Load("d7:comment1:c10:created by1:b8:encoding5:UTF-8e");
  EXPECT_EQ(all.comment, "c");
  EXPECT_EQ(all.created_by, "b");
  EXPECT_EQ(all.encoding, "UTF-8");
}

TEST(ReadTorrent, TextsKeepEveryByte) {
  std::string bytes("a\0b\xff\n", 5);
  EXPECT_EQ(Load(Under("announce", "5:" + bytes)).announce, bytes);
}

TEST(ReadTorrent, AnnounceList) {
  EXPECT_FALSE(Load("de").announce_list.has_value());
  EXPECT_EQ(Load(Under("announce-list", "le")).announce_list, Tiers{});
  EXPECT_EQ(Load(Under("announce-list", "llee")).announce_list, Tiers{{}});
  EXPECT_EQ(Load(Under("announce-list", "ll1:a1:bel1:cee")).announce_list,
            (Tiers{{"a", "b"}, {"c"}}));
  // A dictionary in place of the list leaves it absent; in place of a tier
  // it leaves the tier empty.
  EXPECT_FALSE(Load(Under("announce-list", "de")).announce_list.has_value());
  EXPECT_EQ(Load(Under("announce-list", "ld1:ai1eee")).announce_list, Tiers{{}});
  for (const char* refused : {"l3:abce", "i1e", "3:abc", "lli1eee", "ll1:a"}) {
    EXPECT_TRUE(Refused(Under("announce-list", refused))) << refused;
  }
}

TEST(ReadTorrent, Nodes) {
  struct Case {
    const char* value;
    Texts expected;
  } cases[] = {
      {"ll1:hi1eee", {"h:1"}},
      {"ll3:a:bi1eee", {"[a:b]:1"}},
      {"ll1:hi1ei2eee", {"h:1"}},
      {"ll1:hi-5eee", {"h:-5"}},
      {"l4:h:99e", {"h:99"}},
      {"ll1:hi0080eee", {"h:80"}},
      {"l0:e", {""}},
      {"le", {}},
      {"ll1:hi1ed1:ai1eeee", {"h:1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Load(Under("nodes", c.value)).nodes, c.expected) << c.value;
  EXPECT_FALSE(Load(Under("nodes", "de")).nodes.has_value());
  for (const char* refused : {"lli1ei2eee", "ll1:hee", "li5ee", "3:abc", "i5e", "ldee",
                              "ll1:h3:abcee", "ll1:hi99999999999999999999eee", "ll1:hi1ei5.0eee"}) {
    EXPECT_TRUE(Refused(Under("nodes", refused))) << refused;
  }
}

TEST(ReadTorrent, UrlList) {
  struct Case {
    const char* value;
    Texts expected;
  } cases[] = {
      {"3:abc", {"abc"}}, {"0:", {""}}, {"de", {""}}, {"le", {}}, {"l1:a1:be", {"a", "b"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Load(Under("url-list", c.value)).url_list, c.expected) << c.value;
  for (const char* refused : {"i5e", "li5ee", "ll1:a1:bee"}) {
    EXPECT_TRUE(Refused(Under("url-list", refused))) << refused;
  }
}

TEST(ReadTorrent, InfoIsCapturedRaw) {
  EXPECT_EQ(Load("d4:infodixyze3:fooee").info, "dixyze3:fooe");
  EXPECT_EQ(Load("d4:infoi5ee").info, "i5e");
  EXPECT_EQ(Load("d4:infod1:ai1e1:bee").info, "d1:ai1e1:be");  // a last key without value passes
  EXPECT_EQ(Load("d4:infodi1e1:aee").info, "di1e1:ae");        // an integer key passes
  EXPECT_EQ(Load("d4:info1:ae").info, "1:a");
  EXPECT_FALSE(Load("de").info.has_value());
  for (const char* refused : {"d4:infoe", "d4:infod", "d4:infoxe", "d4:infoli1e"}) {
    EXPECT_TRUE(Refused(refused)) << refused;
  }
}

TEST(ReadTorrent, Dictionaries) {
  EXPECT_TRUE(Refused("d3:fooe"));  // a key with no value
  EXPECT_EQ(Load("d3:fooi99999999999999999999ee").other_keys.at("foo"), "i99999999999999999999e");
  EXPECT_EQ(Load("d3:food3:bare8:announce1:ae").announce, "a");
  EXPECT_TRUE(Refused("d3:foodi1e1:aee"));
  EXPECT_TRUE(Refused("d3:fooi5.0ee"));
  EXPECT_EQ(Load("d8:announce1:a8:announce1:be").announce, "b");
  EXPECT_EQ(Load("d8:ANNOUNCE1:ae").announce, "");
  EXPECT_EQ(Load("dl8:announcee1:ae").announce, "a");
  EXPECT_EQ(Load("dd1:xi1ee1:ae").announce, "");  // a dictionary key is dropped with its value
  EXPECT_TRUE(Refused("di5e1:ae"));
  EXPECT_TRUE(Refused("dl1:a1:be1:ae"));
  // A later list replaces an earlier one whole.
  EXPECT_EQ(Load("d8:url-listl1:ae8:url-listl1:bee").url_list, Texts{"b"});
}

TEST(ReadTorrent, HugeDeclaredLengthsAreRefusedAtOnce) {
  for (const char* refused :
       {"d8:announce999999999999:e", "d8:announce9223372036854775807:e",
        "d8:announce9223372036854775808:e", "d8:announce99999999999999999999999999:e",
        "d3:foo999999999999:e", "d4:info999999999999:e"}) {
    EXPECT_TRUE(Refused(refused)) << refused;
  }
}

TEST(ReadTorrent, DeepNestingIsBoundedNotFatal) {
  const int deep = 200000;
  std::string lists(deep, 'l');
  std::string ends(deep, 'e');
  // Under a key the record does not hold, inside "info", and as a chain of
  // one-element lists where a text is wanted: refused, never a crash.
  EXPECT_TRUE(Refused("d3:foo" + lists + ends + "e"));
  EXPECT_TRUE(Refused("d4:info" + lists + ends + "e"));
  EXPECT_TRUE(Refused("d8:announce" + lists + "1:a" + ends + "e"));
  // Moderate nesting still loads.
  std::string moderate = std::string(100, 'l') + "1:a" + std::string(100, 'e');
  EXPECT_EQ(Load("d8:announce" + moderate + "e").announce, "a");
  EXPECT_EQ(Load("d3:foo" + moderate + "e").other_keys.at("foo"), moderate);
}

// The limit counts typed levels from the top (the torrent's own dictionary
// is the first), and a value walked whole, dropped or captured, from where
// its walk starts.
TEST(ReadTorrent, NestingLimitsAtTheirEdge) {
  auto nested = [](int levels, const std::string& inner) {
    return std::string(levels, 'l') + inner + std::string(levels, 'e');
  };
  struct Case {
    std::string bytes;
    bool loads;
  } cases[] = {
      {Under("announce", nested(bencode::kMaxDepth - 1, "1:a")), true},
      {Under("announce", nested(bencode::kMaxDepth, "1:a")), false},
      {Under("foo", nested(bencode::kMaxDepth, "")), true},
      {Under("foo", nested(bencode::kMaxDepth + 1, "")), false},
      {Under("info", nested(bencode::kMaxDepth, "")), true},
      {Under("info", nested(bencode::kMaxDepth + 1, "")), false},
      {Under("piece layers", nested(bencode::kMaxDepth, "")), true},
      {Under("piece layers", nested(bencode::kMaxDepth + 1, "")), false},
      // A list element dropped after a mismatch starts a walk of its own.
      {Under("creation date", "l1:a" + nested(bencode::kMaxDepth, "") + "e"), true},
      {Under("creation date", "l1:a" + nested(bencode::kMaxDepth + 1, "") + "e"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeTorrent(c.bytes).ok(), c.loads) << c.bytes.substr(0, 40);
  }
}

TEST(ReadTorrentFile, ReadsFilesAndRefusesWhatIsNotAFile) {
  test::TempDir dir;
  test::WriteFile(dir / "a.torrent", "d8:announce3:abce\n");
  Result<TorrentMeta> loaded = ReadTorrentFile(Disk(), dir / "a.torrent");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value().announce, "abc");

  EXPECT_FALSE(ReadTorrentFile(Disk(), dir / "missing.torrent").ok());
  EXPECT_FALSE(ReadTorrentFile(Disk(), dir.path()).ok());
  ASSERT_EQ(::mkfifo((dir / "fifo.torrent").c_str(), 0644), 0);
  EXPECT_FALSE(ReadTorrentFile(Disk(), dir / "fifo.torrent").ok());  // must not block
  EXPECT_FALSE(ReadTorrentFile(Disk(), "/dev/null").ok());
  test::WriteFile(dir / "empty.torrent", "");
  EXPECT_FALSE(ReadTorrentFile(Disk(), dir / "empty.torrent").ok());
}

TEST(ReadTorrentFile, LargeFileWithSmallTorrentAtItsHead) {
  test::TempDir dir;
  std::string bytes =
      "d8:announce1:a4:info" + std::to_string(3 << 20) + ":" + std::string(3 << 20, 'x') + "e";
  bytes.append(size_t{70} << 20, 'z');  // trailing bytes beyond the whole-read limit
  test::WriteFile(dir / "big.torrent", bytes);
  Result<TorrentMeta> loaded = ReadTorrentFile(Disk(), dir / "big.torrent");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value().info->size(), (3u << 20) + 8);
}

TEST(ReadTorrentFile, HugeSparseFilesAreRefusedWithinBoundedMemory) {
  test::TempDir dir;
  const off_t kTiB = off_t{1} << 40;
  struct Case {
    const char* name;
    std::string head;
  } cases[] = {
      {"zeros.torrent", ""},                                         // a fault at the first byte
      {"declared.torrent", "d4:info" + std::to_string(kTiB) + ":"},  // the value never ends in time
  };
  for (const Case& c : cases) {
    std::string path = dir / c.name;
    test::WriteFile(path, c.head);
    ASSERT_EQ(::truncate(path.c_str(), kTiB), 0);
    EXPECT_FALSE(ReadTorrentFile(Disk(), path).ok()) << c.name;
  }
}

TEST(DecodeBencodePrefix, TellsDataRunningOutFromOtherFaults) {
  struct Case {
    const char* bytes;
    bool truncated;
  } cases[] = {
      {"l3:ab", true}, {"l", true},      {"l999:", true},  {"l3:abc", true}, {"ld1:a", true},
      {"l1", true},    {"li5ee", false}, {"l1x:e", false}, {"x", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    bool truncated = !c.truncated;
    EXPECT_FALSE(bencode::DecodeBencodePrefix(c.bytes, texts, &truncated).ok()) << c.bytes;
    EXPECT_EQ(truncated, c.truncated) << c.bytes;
  }
}

}  // namespace
}  // namespace zarvel::reader_test
