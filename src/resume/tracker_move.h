// What a tracker move asks of a client's resume data, and what it gives back.
#pragma once

#include <string>
#include <string_view>

namespace zarvel {

/// What a tracker move does to a URL: a URL whose comparison form
/// (RemoveHttpPrefix) equals `old_form` is replaced by `new_url`, exactly as
/// typed.
struct TrackerMove {
  std::string_view old_form;
  std::string_view new_url;
};

/// The edited bytes, and whether the input named the old tracker at all.
/// When nothing matched, `bytes` equals the input.
struct MovedBytes {
  bool matched = false;
  std::string bytes;
};

/// True when `url` names the tracker that `move` takes away.
[[nodiscard]] bool NamesOldTracker(std::string_view url, const TrackerMove& move);

}  // namespace zarvel
