#include "platform/output.h"

#include <unistd.h>

#include <cerrno>

namespace zarvel {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void PrintOut(std::string_view bytes) { (void)WriteAll(STDOUT_FILENO, bytes); }

void PrintErr(std::string_view bytes) { (void)WriteAll(STDERR_FILENO, bytes); }

}  // namespace zarvel
