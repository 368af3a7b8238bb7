// libtorrent resume data as qBittorrent keeps it (BT_backup/<id>.fastresume,
// and each row of torrents.db; Deluge's torrents.fastresume holds one per
// torrent): a bencoded dictionary whose key "trackers" is a list of tiers,
// each a list of tracker URLs. When the key is there it overrides the
// trackers of the torrent file.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/result.h"
#include "resume/splices.h"
#include "torrent/tracker_url.h"

namespace zarvel {

/// The edits that move the trackers of the resume data in `record`: every
/// URL of "trackers" whose comparison form is the old one becomes the new
/// URL, its length prefix rewritten with it. Offsets are in `record`, plus
/// `base`. Every shape libtorrent reads is taken: a "trackers" that is not a
/// list, a tier that is not a list (libtorrent writes "0:" for a tier gap)
/// and an element of a tier that is not a byte string are kept byte for byte.
/// Refuses data that is not one whole dictionary, and any malformed value.
[[nodiscard]] Result<SplicePlan> PlanFastresumeMove(std::string_view record,
                                                    const TrackerMove& move, size_t base = 0);

}  // namespace zarvel
