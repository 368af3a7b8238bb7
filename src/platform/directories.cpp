#include "platform/directories.h"

#include <sys/stat.h>

#include <cerrno>

namespace zarvel {

bool IsDir(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirAll(const std::string& path, mode_t mode) {
  if (IsDir(path)) return true;
  // Make each prefix that ends before a '/' in turn; failures on the way are
  // left for the final test to judge (a parent may exist already, or be made
  // by someone else meanwhile).
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (path[slash - 1] == '/') continue;
    std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      // Keep going: a later mkdir reports the real trouble.
    }
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
  return IsDir(path);
}

}  // namespace zarvel
