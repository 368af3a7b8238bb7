// Deluge's state/torrents.state: a Python pickle (protocol 2 as Deluge
// writes it; 0 and 1 read too) of the torrent states, each holding
// "trackers", a list of dictionaries with "url" and "tier".
#pragma once

#include <string_view>

#include "platform/result.h"
#include "resume/splices.h"
#include "torrent/tracker_url.h"

namespace zarvel {

/// The edits that replace every pickled text whose comparison form is the
/// old one by the new URL, each written again with an opcode of its kind
/// (see pickle::EncodeText). Any text counts, not only the "url" values: the
/// walker does not run the pickle, and a text equal to the old tracker is
/// that tracker wherever it stands. Refuses what pickle::FindTexts refuses
/// and texts that do not decode.
[[nodiscard]] Result<SplicePlan> PlanDelugeStateMove(std::string_view bytes,
                                                     const TrackerMove& move);

}  // namespace zarvel
