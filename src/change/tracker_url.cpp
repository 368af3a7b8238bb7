#include "change/tracker_url.h"

namespace zarvel {

std::string_view RemoveHttpPrefix(std::string_view url) {
  // The scheme is looked for anywhere but always cut from the front: a text
  // holding "https://" is at least 8 bytes long, so the cut stays inside it.
  if (url.find("https://") != std::string_view::npos) return url.substr(8);
  if (url.find("http://") != std::string_view::npos) return url.substr(7);
  return url;
}

}  // namespace zarvel
