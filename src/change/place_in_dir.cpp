#include "change/place_in_dir.h"

#include "platform/path.h"

namespace zarvel {

std::string PlaceInDir(std::string_view dir, std::string_view path) {
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  std::string placed(dir);
  placed.push_back('/');
  placed.append(BaseName(path));
  return placed;
}

}  // namespace zarvel
