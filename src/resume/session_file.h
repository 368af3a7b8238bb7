// The files of a client's session folder that hold trackers, told apart by
// their names.
#pragma once

#include <string_view>

#include "platform/result.h"
#include "resume/tracker_move.h"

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

/// Moves the trackers in the bytes of a resume file of `kind`, which is
/// neither a torrent nor a database.
[[nodiscard]] Result<MovedBytes> MoveResumeTrackers(SessionFile kind, std::string_view bytes,
                                                    const TrackerMove& move);

}  // namespace zarvel
