#include "torrent/writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.h"
#include "torrent/reader.h"

// A namespace of the file's own: a unity build compiles it beside files
// whose helpers have the same names.
namespace zarvel::writer_test {
namespace {

// Writes `meta` into a fresh file and returns what the file then holds.
std::string WrittenBytes(const TorrentMeta& meta) {
  test::TempDir dir;
  const std::string path = dir / "out.torrent";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  EXPECT_GE(fd, 0);
  Status written = WriteTorrent(fd, meta, path);
  ::close(fd);
  EXPECT_TRUE(written.ok()) << written.text();
  return test::ReadFile(path);
}

TEST(WriteTorrent, CanonicalFormOfAMixedTorrent) {
  const std::string read =
      "d8:announce1:A7:comment0:4:infod6:lengthi5e4:name1:xe5:nodesll1:hi1eee9:publisher1:P"
      "8:url-list1:W13:creation datei042e10:created by2:mk13:announce-listll1:A1:Beleee";
  const std::string expected =
      "d8:announce1:A13:announce-listll1:A1:Belee10:created by2:mk13:creation datei42e"
      "4:infod6:lengthi5e4:name1:xe5:nodesl3:h:1e9:publisher1:P8:url-listl1:Wee";
  ASSERT_EQ(read.size(), 164u);
  ASSERT_EQ(expected.size(), 151u);
  Result<TorrentMeta> meta = DecodeTorrent(read);
  ASSERT_TRUE(meta.ok()) << meta.error_text();
  EXPECT_EQ(EncodeTorrent(meta.value()), expected);
  EXPECT_EQ(WrittenBytes(meta.value()), expected);
}

TEST(WriteTorrent, EmptyFieldsAndForms) {
  auto with = [](auto change) {
    TorrentMeta meta;
    change(meta);
    return meta;
  };
  const std::string hundred(100, 'c');
  struct Case {
    const char* title;
    TorrentMeta meta;
    std::string expected;
  } cases[] = {
      {"fresh record", TorrentMeta{}, "de"},
      {"announce only", with([](TorrentMeta& m) { m.announce = "a"; }), "d8:announce1:ae"},
      {"empty announce-list", with([](TorrentMeta& m) { m.announce_list.emplace(); }),
       "d13:announce-listlee"},
      {"empty tier", with([](TorrentMeta& m) {
         m.announce_list = {{}, {"u"}};
       }),
       "d13:announce-listllel1:ueee"},
      {"empty nodes", with([](TorrentMeta& m) { m.nodes.emplace(); }), "d5:nodeslee"},
      {"empty url-list", with([](TorrentMeta& m) { m.url_list.emplace(); }), "d8:url-listlee"},
      {"negative date", with([](TorrentMeta& m) { m.creation_date = -1; }),
       "d13:creation datei-1ee"},
      {"lowest date", with([](TorrentMeta& m) { m.creation_date = INT64_MIN; }),
       "d13:creation datei-9223372036854775808ee"},
      {"zero date and empty texts", with([](TorrentMeta& m) {
         m.creation_date = 0;
         m.comment = m.created_by = m.encoding = m.announce = "";
       }),
       "de"},
      {"100-byte text", with([&](TorrentMeta& m) { m.comment = hundred; }),
       "d7:comment100:" + hundred + "e"},
      {"info not a dictionary", with([](TorrentMeta& m) { m.info = "i5e"; }), "d4:infoi5ee"},
      {"texts keep every byte", with([](TorrentMeta& m) {
         m.encoding = std::string("\0\xff:e", 4);
         m.nodes = {"h:1", ""};
       }),
       std::string("d8:encoding4:\0\xff:e5:nodesl3:h:10:ee", 34)},
      {"created by before creation date", with([](TorrentMeta& m) {
         m.creation_date = 7;
         m.created_by = "b";
       }),
       "d10:created by1:b13:creation datei7ee"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeTorrent(c.meta), c.expected) << c.title;
  }
}

// Pieces larger than the write buffer, and a head that fills it, come out
// whole and in order.
TEST(WriteTorrent, LargeFieldsPassUnchanged) {
  TorrentMeta meta;
  meta.announce = "http://t/a";
  meta.comment = std::string(40000, 'c');
  meta.info = "d6:pieces" + std::to_string(1 << 20) + ":" + std::string(1 << 20, '\x01') + "e";
  meta.url_list = std::vector<std::string>(3000, "http://seed.example/file");
  const std::string expected = "d8:announce10:http://t/a7:comment40000:" + meta.comment + "4:info" +
                               *meta.info + "8:url-listl" +
                               [] {
                                 std::string list;
                                 for (int i = 0; i < 3000; ++i)
                                   list += "24:http://seed.example/file";
                                 return list;
                               }() +
                               "ee";
  EXPECT_EQ(EncodeTorrent(meta), expected);
  EXPECT_EQ(WrittenBytes(meta), expected);
}

TEST(WriteTorrent, FullDeviceFailsWithPath) {
  int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  TorrentMeta meta;
  meta.announce = "a";
  Status written = WriteTorrent(fd, meta, "out/a.torrent");
  ::close(fd);
  EXPECT_FALSE(written.ok());
  EXPECT_EQ(written.text(), "write out/a.torrent: no space left on device");
}

// A pipe that takes a few KiB and then refuses: the first refusal ends the
// encoding, and what went through is exactly the start of the torrent.
TEST(WriteTorrent, FailurePartWayKeepsTheBytesBefore) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0);
  const int capacity = ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  TorrentMeta meta;
  meta.announce = "http://t/a";
  meta.info = "d6:pieces" + std::to_string(1 << 16) + ":" + std::string(1 << 16, 'p') + "e";
  meta.nodes = std::vector<std::string>(100, "node:1");

  Status written = WriteTorrent(ends[1], meta, "pipe");
  EXPECT_EQ(written.text(), "write pipe: resource temporarily unavailable");
  std::string through(static_cast<size_t>(capacity) + 1, '\0');
  ssize_t n = ::read(ends[0], through.data(), through.size());
  ::close(ends[0]);
  ::close(ends[1]);
  ASSERT_EQ(n, capacity);
  through.resize(static_cast<size_t>(n));
  EXPECT_EQ(through, EncodeTorrent(meta).substr(0, through.size()));
}

TEST(WriteTorrent, RoundTripKeepsInfoBytes) {
  const std::string file =
      "d8:announce9:http://t/4:infod5:filesld6:lengthi1e4:pathl1:aeee4:name1:x12:piece "
      "lengthi16384e"
      "6:pieces20:ABCDEFGHIJKLMNOPQRST7:privatei1ee7:comment3:hi!e";
  Result<TorrentMeta> first = DecodeTorrent(file);
  ASSERT_TRUE(first.ok());
  const std::string written = EncodeTorrent(first.value());
  Result<TorrentMeta> second = DecodeTorrent(written);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value(), first.value());
  EXPECT_EQ(EncodeTorrent(second.value()), written);
}

// Every key the record does not hold is kept as the exact bytes of its value
// and written back at its place in the keys' byte order: "piece layers" of a
// v2 torrent, "magnet-info" of a magnet awaiting its metadata, web seeds. It
// loads exactly as before it was kept, and a key that is not a byte string is
// still dropped.
TEST(WriteTorrent, OtherKeysKeptByteForByte) {
  const std::string layers = "d32:" + std::string(32, 'R') + "64:" + std::string(64, 'H') + "e";
  using Keys = std::map<std::string, std::string>;
  struct Case {
    std::string bytes;
    Keys kept;
  } cases[] = {
      {"d12:piece layers" + layers + "e", {{"piece layers", layers}}},
      {"d12:piece layersi1e12:piece layers" + layers + "e", {{"piece layers", layers}}},
      {"d12:piece layersd3:fooee", {{"piece layers", "d3:fooe"}}},  // as skipping takes it
      {"d1:xi99999999999999999999ee", {{"x", "i99999999999999999999e"}}},
      {"dl12:piece layerse1:ae", {}},  // a list in the key's place
      {"dd1:ai1ee1:ae", {}},           // a dictionary in the key's place
      {"d11:magnet-infod12:display_name1:xe8:announce3:u:/e",
       {{"magnet-info", "d12:display_name1:xe"}}},
  };
  for (const Case& c : cases) {
    Result<TorrentMeta> meta = DecodeTorrent(c.bytes);
    ASSERT_TRUE(meta.ok()) << c.bytes;
    EXPECT_EQ(meta.value().other_keys, c.kept) << c.bytes;
  }
  for (const char* refused : {"d12:piece layersdi1e1:aee", "d12:piece layersi5.0ee",
                              "d12:piece layerse", "d12:piece layersd3:foo"}) {
    EXPECT_FALSE(DecodeTorrent(refused).ok()) << refused;
  }

  // Kept keys before, between and after the held ones, in the file's order
  // or not: each goes back where the byte order puts it.
  Result<TorrentMeta> meta = DecodeTorrent(
      "d8:url-listl1:We12:piece layers" + layers +
      "5:nodesl3:h:1e4:infod4:name1:xe9:httpseedsl3:h:/e13:comment.utf-81:C1:Ai1e2:zz0:e");
  ASSERT_TRUE(meta.ok());
  const std::string expected =
      "d1:Ai1e13:comment.utf-81:C9:httpseedsl3:h:/e4:infod4:name1:xe"
      "5:nodesl3:h:1e12:piece layers" +
      layers + "8:url-listl1:We2:zz0:e";
  EXPECT_EQ(EncodeTorrent(meta.value()), expected);
  EXPECT_EQ(WrittenBytes(meta.value()), expected);
  EXPECT_EQ(DecodeTorrent(expected).value(), meta.value());
}

}  // namespace
}  // namespace zarvel::writer_test
