// The table of session formats: which names are which kind, and that only
// resume files are planned.
#include "resume/session_file.h"

#include <gtest/gtest.h>

// A namespace of the file's own: a unity build compiles it beside files
// whose helpers have the same names.
namespace zarvel::session_file_test {
namespace {

TEST(KindOfSessionFile, Table) {
  struct Case {
    const char* path;
    SessionFile kind;
  } cases[] = {
      {"s/a.torrent", SessionFile::kTorrent},
      {"s/0123abcd.fastresume", SessionFile::kFastresume},
      // Deluge's names end like qBittorrent's, and its fallback copies too.
      {"s/torrents.fastresume", SessionFile::kDelugeFastresume},
      {"s/torrents.fastresume.bak", SessionFile::kDelugeFastresume},
      {"s/x.torrents.fastresume", SessionFile::kFastresume},
      {"s/torrents.state", SessionFile::kDelugeState},
      {"s/torrents.state.bak", SessionFile::kDelugeState},
      {"s/torrents.state.bak.bak", SessionFile::kOther},
      {"s/torrents.statebak", SessionFile::kOther},
      {"s/ABCD.torrent.libtorrent_resume", SessionFile::kRtorrentResume},
      {"s/torrents.db", SessionFile::kTorrentsDb},
      {"s/torrents.db.bak", SessionFile::kOther},
      {"s/a.torrent.bak", SessionFile::kOther},
      {"torrents.db/a.txt", SessionFile::kOther},
  };
  for (const Case& c : cases) EXPECT_EQ(KindOfSessionFile(c.path), c.kind) << c.path;
}

TEST(PlanMove, RefusesWhatIsNoResumeFile) {
  const TrackerMove move{"t.example/a", "https://new.example/"};
  for (SessionFile kind : {SessionFile::kTorrent, SessionFile::kTorrentsDb, SessionFile::kOther}) {
    EXPECT_FALSE(PlanMove(kind, "d8:trackerslee", move).ok());
  }
  EXPECT_TRUE(PlanMove(SessionFile::kFastresume, "d8:trackerslee", move).ok());
}

}  // namespace
}  // namespace zarvel::session_file_test
