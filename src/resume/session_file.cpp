#include "resume/session_file.h"

#include "platform/path.h"
#include "resume/deluge_fastresume.h"
#include "resume/deluge_state.h"
#include "resume/fastresume.h"
#include "resume/rtorrent_resume.h"

namespace zarvel {
namespace {

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

SessionFile KindOfSessionFile(std::string_view path) {
  const std::string_view name = BaseName(path);
  // Deluge's names first: "torrents.fastresume" also ends like qBittorrent's.
  // Deluge keeps the previous save of each beside it as NAME.bak, and loads
  // that one when the main file does not load: both must move.
  if (name == "torrents.fastresume" || name == "torrents.fastresume.bak") {
    return SessionFile::kDelugeFastresume;
  }
  if (name == "torrents.state" || name == "torrents.state.bak") return SessionFile::kDelugeState;
  if (name == "torrents.db") return SessionFile::kTorrentsDb;
  if (EndsWith(name, ".torrent")) return SessionFile::kTorrent;
  if (EndsWith(name, ".fastresume")) return SessionFile::kFastresume;
  if (EndsWith(name, ".libtorrent_resume")) return SessionFile::kRtorrentResume;
  return SessionFile::kOther;
}

Result<MovedBytes> MoveResumeTrackers(SessionFile kind, std::string_view bytes,
                                      const TrackerMove& move) {
  switch (kind) {
    case SessionFile::kFastresume: return MoveFastresumeTrackers(bytes, move);
    case SessionFile::kDelugeFastresume: return MoveDelugeFastresumeTrackers(bytes, move);
    case SessionFile::kDelugeState: return MoveDelugeStateTrackers(bytes, move);
    case SessionFile::kRtorrentResume: return MoveRtorrentResumeTrackers(bytes, move);
    default: return Status::Error("not a resume file");
  }
}

}  // namespace zarvel
