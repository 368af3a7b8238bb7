#include "torrent/info.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zarvel {
namespace {

TorrentInfo Named(std::string name) {
  TorrentInfo info;
  info.name = std::move(name);
  return info;
}

TorrentInfo WithPrivate(std::optional<bool> flag) {
  TorrentInfo info;
  info.is_private = flag;
  return info;
}

struct Case {
  std::string raw;
  std::optional<TorrentInfo> expected;  // nullopt: the decoding fails
};

TEST(TorrentInfoDecoding, FieldsAndFailures) {
  TorrentInfo full;
  full.piece_length = 262144;
  full.pieces.bytes = std::string(20, 'x');
  full.name = "sample.bin";
  full.length = 1048576;
  full.is_private = true;
  full.source = "LAB";

  TorrentInfo multi = Named("dir");
  multi.files = {{5, {"a", "b.txt"}}, {7, {"c"}}};

  TorrentInfo empty_entry;
  empty_entry.files = {TorrentFileEntry{}};

  TorrentInfo two_bytes;
  two_bytes.pieces.bytes = std::string("\x01\xff", 2);

  TorrentInfo negative;
  negative.piece_length = -5;

  const Case cases[] = {
      {"d6:lengthi1048576e4:name10:sample.bin12:piece lengthi262144e6:pieces20:" +
           std::string(20, 'x') + "7:privatei1e6:source3:LABe",
       full},
      {"d4:name3:abce", Named("abc")},
      {"de", TorrentInfo{}},
      // A list of exactly one dictionary stands for that dictionary.
      {"ld4:name3:abcee", Named("abc")},
      {"d5:filesld6:lengthi5e4:pathl1:a5:b.txte4:orig1:xed6:lengthi7e4:pathl1:ceee4:name3:dire",
       multi},
      {"d5:filesldeee", empty_entry},
      {"d5:fileslldeeee", empty_entry},
      {"d6:piecesli1ei255eee", two_bytes},
      {"d12:piece lengthi-5ee", negative},
      // "private": present as soon as the key is met, read by the flag rules.
      {"d7:privatei0ee", WithPrivate(false)},
      {"d7:privatei1ee", WithPrivate(true)},
      {"d7:privatei2ee", WithPrivate(true)},
      {"d7:privatei-1ee", WithPrivate(true)},
      {"d7:privatei00ee", WithPrivate(true)},
      {"d7:privateli0eee", WithPrivate(false)},
      {"d7:privatedee", WithPrivate(false)},
      {"d7:privatei1e7:privatedee", WithPrivate(true)},
      {"d7:private1:1e", std::nullopt},
      {"d7:privateleee", std::nullopt},
      // Keys the record does not hold are skipped, however they look inside,
      // as long as they decode as free values.
      {"d3:food3:bari99999999999999999999ee4:name1:ae", Named("a")},
      {"d3:food1:ai1eee", TorrentInfo{}},
      {"d3:foodi1e1:aee", std::nullopt},
      // No bytes, the wrong kind of value, bytes after the value.
      {"", std::nullopt},
      {"i5e", std::nullopt},
      {"3:abc", std::nullopt},
      {"le", std::nullopt},
      {"ldedee", std::nullopt},
      {"d4:name1:aexyz", std::nullopt},
      // Mismatches and faults that loading lets pass inside the info bytes.
      {"d12:piece length3:abce", std::nullopt},
      {"d12:piece lengthi9223372036854775808ee", std::nullopt},
      {"d12:piece lengthi12x4ee", std::nullopt},
      {"d6:lengthi9999999999999999999999999999999999ee", std::nullopt},
      {"d5:filesl3:abcee", std::nullopt},
      {"d5:filesli1eee", std::nullopt},
      {"d5:files3:abce", std::nullopt},
      {"d5:filesi1ee", std::nullopt},
      {"d5:filesld4:path3:abceee", std::nullopt},
      {"d5:filesld4:pathee", std::nullopt},
      {"d6:piecesli1ei256eee", std::nullopt},
      {"d6:piecesli-1eee", std::nullopt},
      {"d4:name1:a4:type", std::nullopt},
      {"d4:namee", std::nullopt},
      {"di1e1:ae", std::nullopt},
      {"d4:name999999999999:abce", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<TorrentInfo> decoded = DecodeTorrentInfo(c.raw);
    ASSERT_EQ(decoded.ok(), c.expected.has_value()) << c.raw;
    if (decoded.ok()) {
      EXPECT_EQ(decoded.value(), *c.expected) << c.raw;
    }
  }
}

TEST(TorrentInfoDecoding, NoInfoBytesFails) { EXPECT_FALSE(DecodeTorrentInfo(std::nullopt).ok()); }

TEST(TorrentInfoDecoding, DeepNestingIsRefusedNotFollowed) {
  // Nesting far beyond any real torrent, in the place of every kind of field
  // and under a key the record does not hold: refused, never a crash.
  const size_t depth = 1000000;
  const std::string lists = std::string(depth, 'l') + std::string(depth, 'e');
  std::string dicts;
  for (size_t i = 0; i < depth; ++i) dicts += "d1:a";
  dicts += "i1e" + std::string(depth, 'e');
  struct Place {
    const char* before;
    const char* after;
  };
  const Place places[] = {
      {"", ""},
      {"d3:foo", "e"},
      {"d7:private", "e"},
      {"d12:piece length", "e"},
      {"d4:name", "e"},
      {"d6:pieces", "e"},
      {"d5:files", "e"},
      {"d5:filesl", "ee"},
      {"d5:filesld4:path", "eee"},
  };
  for (const Place& place : places) {
    for (const std::string& nested : {lists, dicts}) {
      std::string raw = place.before + nested + place.after;
      EXPECT_FALSE(DecodeTorrentInfo(raw).ok()) << place.before;
    }
  }
}

}  // namespace
}  // namespace zarvel
