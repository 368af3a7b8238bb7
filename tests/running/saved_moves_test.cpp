/*
 * Checks how a client's saved session files are found and read to tell whether a change of
 * trackers has reached the disk. FindSessionProbe picks the file, and its kind, that speaks for
 * one torrent; HoldsMove and HoldsTrackers then judge the bytes of such a file, the first for a
 * move from one tracker to another, the second for a restored list. The tests build the bencoded
 * contents by hand, and bytes that cannot be parsed count as not saved.
 */
#include "running/saved_moves.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarvel {
namespace {

// The Transmission names below use the first sixteen digits as their key, and the rTorrent name is
// the whole hash in upper case, so changing this value means changing those too.
const std::string kHash = "0123456789abcdef0123456789abcdef01234567";

// A bencoded string, its length in bytes before it: "abc" becomes 3:abc.
std::string Str(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

TEST(FindSessionProbe, NamesEachClientsFileOfOneTorrent) {
  // One listing with a file for each client, so that each row also shows the other clients' files
  // being passed over.
  const std::vector<std::string> names = {
      kHash + ".fastresume", "other.fastresume", "Some Name.0123456789abcdef.torrent",
      "0123456789ABCDEF0123456789ABCDEF01234567.torrent", "torrents.fastresume"};
  // Where the path is empty the kind is not compared. The qBittorrent rows show the order of
  // choice: the torrent's own fastresume file, else torrents.db, else nothing, as another
  // torrent's file is no substitute. Transmission takes a name with the short key or the full
  // hash, while rTorrent's name must be in upper case.
  const struct {
    ClientKind client;
    std::vector<std::string> names;
    std::string path;  // empty: none
    SessionFile kind;
  } cases[] = {
      {ClientKind::kQbittorrent, names, "/s/" + kHash + ".fastresume", SessionFile::kFastresume},
      {ClientKind::kQbittorrent, {"other.fastresume"}, "", SessionFile::kOther},
      {ClientKind::kQbittorrent,
       {"other.fastresume", "torrents.db"},
       "/s/torrents.db",
       SessionFile::kTorrentsDb},
      {ClientKind::kTransmission, names, "/s/Some Name.0123456789abcdef.torrent",
       SessionFile::kTorrent},
      {ClientKind::kTransmission,
       {kHash + ".torrent"},
       "/s/" + kHash + ".torrent",
       SessionFile::kTorrent},
      // Two names with the hash's key: the first listed, not the first by name.
      {ClientKind::kTransmission,
       {"B.0123456789abcdef.torrent", "A.0123456789abcdef.torrent"},
       "/s/B.0123456789abcdef.torrent",
       SessionFile::kTorrent},
      // A name that is the hash's tail alone is no torrent's.
      {ClientKind::kTransmission, {".0123456789abcdef.torrent"}, "", SessionFile::kOther},
      {ClientKind::kDeluge, names, "/s/torrents.fastresume", SessionFile::kDelugeFastresume},
      {ClientKind::kRtorrent, names, "/s/0123456789ABCDEF0123456789ABCDEF01234567.torrent",
       SessionFile::kTorrent},
      {ClientKind::kRtorrent, {kHash + ".torrent"}, "", SessionFile::kOther},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(std::string(ClientName(one.client)) + " " + one.path);
    const std::optional<SessionProbe> probe =
        FindSessionProbe(one.client, "/s", kHash, SessionFolderNames(one.names));
    // Leaving here keeps the lines below from reading an empty optional.
    if (one.path.empty()) {
      EXPECT_FALSE(probe.has_value());
      continue;
    }
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ(probe->path, one.path);
    EXPECT_EQ(probe->kind, one.kind);
  }
}

TEST(HoldsMove, TellsTheNewTrackerAloneFromTheOldOrNone) {
  const std::string old_url = "http://old.example/announce";
  const std::string new_url = "https://new.example/announce";
  const TrackerMove move = MakeTrackerMove(old_url, new_url);
  // The same pair of URLs the other way round; HoldsMove takes both directions.
  const TrackerMove back = MakeTrackerMove(new_url, old_url);
  // All URLs go into a single tier. The three closing letters end the tier, the list of tiers and
  // the dictionary, in that order.
  auto resume = [](const std::vector<std::string>& urls) {
    std::string tier;
    for (const std::string& url : urls) tier += Str(url);
    return "d8:trackersl" + std::string("l") + tier + "ee" + "e";
  };
  // A minimal torrent of one byte in one piece, with twenty filler bytes where the piece's SHA-1
  // digest goes. Bencode wants dictionary keys in sorted order, so new keys must be put in their
  // place.
  auto torrent = [](const std::string& announce) {
    return "d8:announce" + Str(announce) +
           "4:infod6:lengthi1e4:name1:a12:piece lengthi16384e6:pieces20:" + std::string(20, 'x') +
           "ee";
  };
  // The resume data is stored as a string inside the outer dictionary, not as a nested dictionary,
  // so it has to be decoded a second time.
  auto deluge = [&](const std::string& hash, const std::string& data) {
    return "d" + Str(hash) + Str(data) + "e";
  };
  // The new URL must be there and the old one gone: a file with both, or with neither, does not
  // hold the move. The broken torrent is cut at 30 bytes, 14 of them before the URL, so it ends 16
  // characters into the new address. The text "le" is valid bencode, an empty list, and fails only
  // for not being a dictionary.
  const struct {
    const char* name;
    SessionFile kind;
    std::string bytes;
    bool holds;
  } cases[] = {
      {"resume, new only", SessionFile::kFastresume, resume({new_url}), true},
      {"resume, old only", SessionFile::kFastresume, resume({old_url}), false},
      {"resume, both", SessionFile::kFastresume, resume({new_url, old_url}), false},
      {"resume, neither", SessionFile::kFastresume, resume({"http://x/a"}), false},
      {"resume, not bencode", SessionFile::kFastresume, "d8:trackersl", false},
      {"torrent, new", SessionFile::kTorrent, torrent(new_url), true},
      {"torrent, old", SessionFile::kTorrent, torrent(old_url), false},
      {"torrent, broken", SessionFile::kTorrent, torrent(new_url).substr(0, 30), false},
      {"Deluge, its entry moved", SessionFile::kDelugeFastresume, deluge(kHash, resume({new_url})),
       true},
      {"Deluge, its entry not moved", SessionFile::kDelugeFastresume,
       deluge(kHash, resume({old_url})), false},
      {"Deluge, another torrent's entry", SessionFile::kDelugeFastresume,
       deluge(std::string(40, 'f'), resume({new_url})), false},
      {"Deluge, not a dictionary", SessionFile::kDelugeFastresume, "le", false},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    EXPECT_EQ(HoldsMove(one.kind, one.bytes, kHash, move, back), one.holds);
  }
}

// An undo's restore is saved when the file names each recorded URL (in any
// of its forms) and none that the restore took away.
TEST(HoldsTrackers, TellsARestoredListFromWhatTheMoveLeft) {
  const std::string old_url = "http://old.example/announce";
  const std::string old_tls = "https://old.example/announce";
  const std::string new_url = "https://new.example/announce";
  const std::string other = "udp://other.example:80/announce";
  // Unlike the helper in the test above, this one gives each URL a tier of its own.
  auto resume = [](const std::vector<std::string>& urls) {
    std::string tiers;
    for (const std::string& url : urls) tiers += "l" + Str(url) + "e";
    return "d8:trackersl" + tiers + "ee";
  };
  // Recorded: old and other; the move had left new and other.
  const SavedTrackers want = ListSavedTrackers({old_url, other}, {new_url, other, old_tls});
  EXPECT_EQ(want.named.size(), 2U);
  // If the https form of the old URL were counted as gone, the row below that restores it in that
  // form would fail.
  EXPECT_EQ(want.gone.size(), 1U);  // other is kept; https old is the old one's form
  // Both halves of the rule have a row: a list with the new URL still in it fails though all
  // recorded ones are back, and one without the other tracker fails though the new URL is gone.
  // The torrent rows name the main tracker twice, in announce and in the first tier of
  // announce-list, and the other one in a second tier.
  const struct {
    const char* name;
    SessionFile kind;
    std::string bytes;
    bool holds;
  } cases[] = {
      {"restored", SessionFile::kFastresume, resume({old_url, other}), true},
      {"restored, the old one written in its other form", SessionFile::kFastresume,
       resume({old_tls, other}), true},
      {"as the move left it", SessionFile::kFastresume, resume({new_url, other}), false},
      {"restored with the new one still there", SessionFile::kFastresume,
       resume({old_url, other, new_url}), false},
      {"a recorded one missing", SessionFile::kFastresume, resume({old_url}), false},
      {"not bencode", SessionFile::kFastresume, "d8:trackersl", false},
      {"torrent, restored", SessionFile::kTorrent,
       "d8:announce" + Str(old_url) + "13:announce-listll" + Str(old_url) + "el" + Str(other) +
           "ee4:infod4:name1:a12:piece lengthi16384e6:pieces20:" + std::string(20, 'x') + "ee",
       true},
      {"torrent, moved", SessionFile::kTorrent,
       "d8:announce" + Str(new_url) + "13:announce-listll" + Str(new_url) + "el" + Str(other) +
           "ee4:infod4:name1:a12:piece lengthi16384e6:pieces20:" + std::string(20, 'x') + "ee",
       false},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    EXPECT_EQ(HoldsTrackers(one.kind, one.bytes, kHash, want), one.holds);
  }
}

}  // namespace
}  // namespace zarvel
