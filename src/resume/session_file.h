// The files of a client's session folder that hold trackers, told apart by
// their names, and the move of the trackers in each kind: one table of the
// session formats drives both.
#pragma once

#include <string_view>

#include "platform/result.h"
#include "resume/rtorrent_resume.h"
#include "resume/splices.h"
#include "torrent/tracker_url.h"

namespace zarvel {

enum class SessionFile {
  kTorrent,           // *.torrent
  kFastresume,        // qBittorrent's <id>.fastresume
  kDelugeFastresume,  // Deluge's torrents.fastresume, and its torrents.fastresume.bak
  kDelugeState,       // Deluge's torrents.state, and its torrents.state.bak
  kRtorrentResume,    // rTorrent's <hash>.torrent.libtorrent_resume
  kTorrentsDb,        // qBittorrent's torrents.db
  kOther,             // none of these: not listed
};

/// The kind of the file at `path`, from its base name.
[[nodiscard]] SessionFile KindOfSessionFile(std::string_view path);

/// The edits that move the trackers in the bytes of a resume file of `kind`
/// (neither a torrent nor a database), by the planner of its format. `which` says which of
/// rTorrent's trackers move; the other formats move every one.
[[nodiscard]] Result<SplicePlan> PlanMove(SessionFile kind, std::string_view bytes,
                                          const TrackerMove& move,
                                          RtorrentTrackers which = RtorrentTrackers::kAll);

/// The bytes of a resume file of `kind` with the trackers moved: PlanMove,
/// applied.
[[nodiscard]] Result<MovedBytes> MoveResumeTrackers(
    SessionFile kind, std::string_view bytes, const TrackerMove& move,
    RtorrentTrackers which = RtorrentTrackers::kAll);

}  // namespace zarvel
