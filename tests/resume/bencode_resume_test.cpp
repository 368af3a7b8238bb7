// The three bencoded resume formats: qBittorrent's .fastresume, Deluge's
// torrents.fastresume and rTorrent's .libtorrent_resume.
#include <gtest/gtest.h>

#include <string>

#include "resume/session_file.h"

// A namespace of the file's own: a unity build compiles it beside files
// whose helpers have the same names.
namespace zarvel::bencode_resume_test {
namespace {

// A bencoded byte string.
std::string S(const std::string& bytes) { return std::to_string(bytes.size()) + ":" + bytes; }

const TrackerMove kMove{"t.example/a", "https://new.example/announce"};
const std::string kNew = S("https://new.example/announce");

struct Case {
  const char* name;
  std::string input;
  bool matched;
  std::string output;  // empty: the input unchanged
};

void ExpectMoves(SessionFile kind, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Result<MovedBytes> result = MoveResumeTrackers(kind, c.input, kMove);
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error_text();
    EXPECT_EQ(result.value().matched, c.matched) << c.name;
    EXPECT_EQ(result.value().bytes, c.output.empty() ? c.input : c.output) << c.name;
  }
}

void ExpectRefused(SessionFile kind, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    EXPECT_FALSE(MoveResumeTrackers(kind, input, kMove).ok()) << input.substr(0, 80);
  }
}

// Inputs no resume format accepts.
std::vector<std::string> Malformed() {
  return {
      "",
      "le",
      "i1e",
      "d",
      "d8:trackers",
      "d8:trackersl",
      "d8:trackerslee"
      "x",
      "d8:trackerslee"
      "d1:ai1ee",
      "d3:key99999999999999999999:xe",
      "d3:key4:abce",
      "di1ei2ee",
      "d3:key" + std::string(5000, 'l') + std::string(5000, 'e') + "e",
  };
}

std::string Fastresume(const std::string& tiers) {
  return "d11:active_timei5e8:trackersl" + tiers + "e7:versioni1ee";
}

TEST(FastresumeMove, Table) {
  std::string old_http = S("http://t.example/a");
  std::string old_https = S("https://t.example/a");
  std::string other = S("udp://other.example:80");
  ExpectMoves(
      SessionFile::kFastresume,
      {
          {"no trackers key", "d4:infod4:name1:xee", false, ""},
          {"empty trackers", Fastresume(""), false, ""},
          {"empty tier", Fastresume("le"), false, ""},
          {"no match", Fastresume("l" + other + "e"), false, ""},
          {"scheme only differs", Fastresume("l" + S("udp://t.example/a") + "e"), false, ""},
          {"one tier", Fastresume("l" + old_http + "e"), true, Fastresume("l" + kNew + "e")},
          {"http and https, several tiers, one URL in two tiers",
           Fastresume("l" + other + old_https + "el" + old_http + "el" + old_http + "e"), true,
           Fastresume("l" + other + kNew + "el" + kNew + "el" + kNew + "e")},
          {"the key twice", "d8:trackersll" + old_http + "ee8:trackersll" + old_http + "eee", true,
           "d8:trackersll" + kNew + "ee8:trackersll" + kNew + "eee"},
          {"new URL already there", Fastresume("l" + kNew + "e"), false, ""},
          // Shapes libtorrent writes or reads, kept byte for byte: "0:" is
          // the tier gap its write_resume_data leaves between two tiers.
          {"tier gap", Fastresume("l" + other + "e0:l" + old_http + "e"), true,
           Fastresume("l" + other + "e0:l" + kNew + "e")},
          {"tiers that are not lists",
           Fastresume("i3ed1:ai1ee" + S("http://t.example/a") + "l" + old_https + "e"), true,
           Fastresume("i3ed1:ai1ee" + S("http://t.example/a") + "l" + kNew + "e")},
          {"elements that are not byte strings",
           Fastresume("li1e" + old_http + "lel" + old_http + "ed1:xi0eee"), true,
           Fastresume("li1e" + kNew + "lel" + old_http + "ed1:xi0eee")},
          {"trackers that is not a list", "d8:trackers" + old_http + "e", false, ""},
      });
}

TEST(FastresumeMove, SameFormIsAMatchThatMayChangeNothing) {
  std::string input = Fastresume("l" + S("https://t.example/a") + "e");
  Result<MovedBytes> result =
      MoveResumeTrackers(SessionFile::kFastresume, input, {"t.example/a", "https://t.example/a"});
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.value().matched);
  EXPECT_EQ(result.value().bytes, input);
}

TEST(FastresumeMove, RefusesBadShapes) {
  std::vector<std::string> inputs = Malformed();
  inputs.emplace_back("d8:trackersll" + S("http://t.example/a"));
  inputs.emplace_back("d8:trackersl0:");
  inputs.emplace_back("d8:trackersll1:xi1");
  inputs.emplace_back("d8:trackersll1:xdi1ei2eeee");
  ExpectRefused(SessionFile::kFastresume, inputs);
}

std::string Deluge(const std::string& first, const std::string& second) {
  return "d40:" + std::string(40, '1') + S(first) + "40:" + std::string(40, '2') + S(second) + "e";
}

TEST(DelugeFastresumeMove, Table) {
  std::string moved = Fastresume("l" + S("http://t.example/a") + S("udp://x:1") + "e");
  std::string moved_after = Fastresume("l" + kNew + S("udp://x:1") + "e");
  std::string kept = Fastresume("l" + S("http://other.example/a") + "e");
  std::string gap = Fastresume("l" + S("udp://x:1") + "e0:l" + S("http://t.example/a") + "e");
  std::string gap_after = Fastresume("l" + S("udp://x:1") + "e0:l" + kNew + "e");
  ExpectMoves(SessionFile::kDelugeFastresume,
              {
                  {"no torrents", "de", false, ""},
                  {"no match", Deluge(kept, kept), false, ""},
                  {"one of two records", Deluge(kept, moved), true, Deluge(kept, moved_after)},
                  {"both records", Deluge(moved, moved), true, Deluge(moved_after, moved_after)},
                  {"record without trackers", Deluge("de", moved), true, Deluge("de", moved_after)},
                  {"tier gap in a record", Deluge(kept, gap), true, Deluge(kept, gap_after)},
              });
}

TEST(DelugeFastresumeMove, RefusesBadShapes) {
  std::vector<std::string> inputs = Malformed();
  inputs.emplace_back("d2:idi1ee");
  inputs.emplace_back("d2:idlee");
  inputs.emplace_back("d2:id" + S("not bencoded") + "e");
  inputs.emplace_back("d2:id" + S("d8:trackersl0") + "e");
  inputs.emplace_back("d2:id" + S(Fastresume("") + "x") + "e");
  ExpectRefused(SessionFile::kDelugeFastresume, inputs);
}

// A settings entry of rTorrent's "trackers", told apart by its group.
std::string Settings(int group, int extra = 0) {
  return "d7:enabledi1e13:extra_trackeri" + std::to_string(extra) + "e5:groupi" +
         std::to_string(group) + "ee";
}

std::string Rtorrent(const std::string& entries) {
  return "d8:bitfieldi0e8:trackersd" + entries + "e13:uncertain_pcsle1:zi0ee";
}

TEST(RtorrentResumeMove, Table) {
  std::string http = S("http://t.example/a") + Settings(0);
  std::string https = S("https://t.example/a") + Settings(1, 1);
  std::string dht = S("dht://") + Settings(2);
  std::string zzz = S("zzz://last") + Settings(3, 1);
  std::string renamed_http = kNew + Settings(0);
  std::string renamed_https = kNew + Settings(1, 1);
  std::string present = kNew + Settings(4);
  ExpectMoves(
      SessionFile::kRtorrentResume,
      {
          {"no trackers key", "d8:bitfieldi0ee", false, ""},
          {"empty trackers", Rtorrent(""), false, ""},
          {"no match", Rtorrent(dht + zzz), false, ""},
          // "dht://" < "https://new..." < "zzz://": the renamed
          // entry moves to its place in key order.
          {"renamed and re-sorted", Rtorrent(dht + http + zzz), true,
           Rtorrent(dht + renamed_http + zzz)},
          {"moves forward",
           Rtorrent(S("http://t.example/a") + Settings(0) + S("https://a.example/") + Settings(9)),
           true, Rtorrent(S("https://a.example/") + Settings(9) + renamed_http)},
          // http and https both become the new URL: the first in
          // the file's order is kept.
          {"two keys meet", Rtorrent(http + https), true, Rtorrent(renamed_http)},
          // The client's own entry for the new URL wins.
          {"meets an existing key", Rtorrent(http + present + zzz), true, Rtorrent(present + zzz)},
      });
}

TEST(RtorrentResumeMove, RefusesBadShapes) {
  std::vector<std::string> inputs = Malformed();
  inputs.emplace_back("d8:trackerslee");
  inputs.emplace_back("d8:trackers3:abce");
  inputs.emplace_back("d8:trackersd3:urle");
  inputs.emplace_back(Rtorrent(S("dht://") + Settings(1) + S("dht://") + Settings(2)));
  ExpectRefused(SessionFile::kRtorrentResume, inputs);
}

}  // namespace
}  // namespace zarvel::bencode_resume_test
