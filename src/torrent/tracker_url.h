// Tracker URLs as a move compares them: the form in which two URLs name the
// same tracker, and what a move takes away and puts in its place.
#pragma once

#include <string_view>

namespace zarvel {

/// The comparison form of a tracker URL, so that "http://" and "https://"
/// name the same tracker: when `url` contains "https://" anywhere, it
/// without its first 8 bytes; else when it contains "http://" anywhere, it
/// without its first 7 bytes; else `url` unchanged. Case-sensitive. The
/// result is a view into `url`: comparing costs no copy per torrent.
[[nodiscard]] std::string_view RemoveHttpPrefix(std::string_view url);

/// What a tracker move does to a URL: a URL whose comparison form
/// (RemoveHttpPrefix) equals `old_form` is replaced by `new_url`, exactly as
/// typed. Both are views into the texts the move was made from.
struct TrackerMove {
  std::string_view old_form;
  std::string_view new_url;
};

/// The move from the tracker `old_url` (any of its forms) to `new_url`.
/// REQUIRES: both texts outlive the move.
[[nodiscard]] TrackerMove MakeTrackerMove(std::string_view old_url, std::string_view new_url);

/// True when `url` names the tracker that `move` takes away.
[[nodiscard]] bool NamesOldTracker(std::string_view url, const TrackerMove& move);

}  // namespace zarvel
