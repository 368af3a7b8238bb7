// rTorrent's <HASH>.torrent.libtorrent_resume: a bencoded dictionary whose
// key "trackers" is a dictionary from tracker URL to that tracker's settings
// ({enabled, extra_tracker, group}); rTorrent adds the extra trackers back
// when it loads the torrent.
#pragma once

#include <string_view>

#include "platform/result.h"
#include "resume/splices.h"
#include "torrent/tracker_url.h"

namespace zarvel {

/// Which trackers of the resume data a move renames. rTorrent adds a
/// torrent's own trackers back from the torrent at every start and takes
/// only their settings from the resume data, while the trackers added at run
/// time ("extra_tracker") come back from the resume data alone.
enum class RtorrentTrackers {
  kAll,        // the torrent moves too
  kExtraOnly,  // the torrent stays: its own trackers' entries must too
};

/// The edit that renames every key of "trackers" whose comparison form is
/// the old one, among the trackers that `which` names, to the new URL. A dictionary's keys must
/// stay in byte order, so a "trackers" with a renamed key is written again in that order: each
/// entry's value keeps its bytes and each key not renamed keeps its own.
/// When a renamed key meets another entry under the same URL, one entry is
/// kept: the one that already had that URL, else the first renamed one in
/// the file's order; the settings of a tracker the client already had win.
/// Refuses a "trackers" that is not a dictionary or that names a URL twice.
[[nodiscard]] Result<SplicePlan> PlanRtorrentResumeMove(
    std::string_view bytes, const TrackerMove& move,
    RtorrentTrackers which = RtorrentTrackers::kAll);

}  // namespace zarvel
