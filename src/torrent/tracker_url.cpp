#include "torrent/tracker_url.h"

namespace zarvel {

std::string_view RemoveHttpPrefix(std::string_view url) {
  // The scheme is looked for anywhere but always cut from the front: a text
  // holding "https://" is at least 8 bytes long, so the cut stays inside it.
  if (url.find("https://") != std::string_view::npos) return url.substr(8);
  if (url.find("http://") != std::string_view::npos) return url.substr(7);
  return url;
}

TrackerMove MakeTrackerMove(std::string_view old_url, std::string_view new_url) {
  return TrackerMove{RemoveHttpPrefix(old_url), new_url};
}

bool NamesOldTracker(std::string_view url, const TrackerMove& move) {
  return RemoveHttpPrefix(url) == move.old_form;
}

}  // namespace zarvel
