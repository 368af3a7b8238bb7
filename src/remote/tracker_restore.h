// What undoing a client run finds on a torrent, and whether the client
// shows it restored: a torrent's trackers compared with the list recorded
// before the run and with the list the run made of it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "remote/remote_torrent.h"

namespace zarvel {

/// How a client shows a tracker list, which decides what two lists of it
/// have to share to be the same.
struct TrackerListShape {
  /// The client keeps the order of the trackers within a tier (qBittorrent
  /// sorts them anew at every change).
  bool keeps_tier_order = true;
  /// The client has an enabled flag of its own for each tracker (rTorrent);
  /// elsewhere the flag shown is a status that comes and goes.
  bool has_flags = false;
};

/// True when `a` and `b` hold the same URLs in the same tiers. Tiers are
/// compared by their place in ascending order, not by their numbers, as
/// some clients number them anew; the order within a tier and the flags
/// count where `shape` says they do, unless `ignore_flags`.
[[nodiscard]] bool SameTrackers(const std::vector<RemoteTracker>& a,
                                const std::vector<RemoteTracker>& b, const TrackerListShape& shape,
                                bool ignore_flags = false);

/// Where a torrent stands for an undo.
enum class UndoState {
  kAsTheRunLeftIt,  // its trackers are what the run made of the recorded list
  kAsBefore,        // they are the recorded list already
  kChangedSince,    // anything else: the user or another tool changed them
};

/// The state of a torrent whose trackers are `now`, recorded as `before`
/// and left by the run as `after`. The run may have changed the flags
/// beside the list (rTorrent enables the tracker that takes an old one's
/// place), so they do not count against `after`. Where the run may have
/// stopped between the calls of this torrent (`midway`: it was killed, or
/// got no answer), a list of URLs of `before` and `after` alone is one it
/// left too.
[[nodiscard]] UndoState FindUndoState(const std::vector<RemoteTracker>& now,
                                      const std::vector<RemoteTracker>& before,
                                      const std::vector<RemoteTracker>& after,
                                      const TrackerListShape& shape, bool midway = false);

/// A restore by tier numbers, for clients whose calls edit a tracker in its
/// tier: each tracker of `now` that `recorded` lacks takes the place of a
/// recorded one of the same tier number that `now` lacks (`edit`), or goes
/// (`remove`); `missing[i]` says recorded tracker i is still to be added.
struct TierRestore {
  std::vector<std::pair<std::string, std::string>> edit;  // URL now, recorded URL
  std::vector<std::string> remove;                        // URLs
  std::vector<bool> missing;                              // by place in `recorded`
};
[[nodiscard]] TierRestore PlanTierRestore(const std::vector<RemoteTracker>& now,
                                          const std::vector<RemoteTracker>& recorded);

/// Checks the trackers a client shows after an undo against `before`,
/// naming the first difference.
[[nodiscard]] Status CheckRestored(const std::vector<RemoteTracker>& shown,
                                   const std::vector<RemoteTracker>& before,
                                   const TrackerListShape& shape);

}  // namespace zarvel
