#include "platform/fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

int CutTail(int fd, off_t end, off_t size_before) {
  if (end < size_before && ::ftruncate(fd, end) != 0) return errno;
  return 0;
}

std::string DescribeErrno(int err) {
  char buffer[256];
  // The GNU strerror_r returns a pointer that may or may not be `buffer`.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  std::string description(text != nullptr ? text : "unknown error");
  if (!description.empty() && description[0] >= 'A' && description[0] <= 'Z') {
    description[0] = static_cast<char>(description[0] - 'A' + 'a');
  }
  return description;
}

std::string OpErrorText(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text.push_back(' ');
  text.append(path);
  text.append(": ");
  text.append(DescribeErrno(err));
  return text;
}

}  // namespace zarvel
