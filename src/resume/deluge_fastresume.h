// Deluge's state/torrents.fastresume: a bencoded dictionary from torrent id
// to a byte string that is itself one torrent's libtorrent resume data.
#pragma once

#include <string_view>

#include "platform/result.h"
#include "resume/splices.h"
#include "torrent/tracker_url.h"

namespace zarvel {

/// The edits that move the trackers inside every nested resume record: each
/// record that changes is replaced whole, with its new length prefix, and
/// inside it only the moved URLs differ. Refuses the file when any record
/// is not a byte string holding well-formed resume data.
[[nodiscard]] Result<SplicePlan> PlanDelugeFastresumeMove(std::string_view bytes,
                                                          const TrackerMove& move);

}  // namespace zarvel
