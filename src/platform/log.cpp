#include "platform/log.h"

#include <cstdio>

#include "platform/output.h"

namespace zarvel {

namespace {

// The stamp changes once a second at most; a run that logs hundreds of
// thousands of lines formats it once per second, not once per line.
struct StampCache {
  std::time_t when = -1;
  char text[32] = {};
  size_t size = 0;
};

std::string_view StampFor(std::time_t when, StampCache& cache) {
  if (when != cache.when) {
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) local = std::tm{};
    int n = std::snprintf(cache.text, sizeof cache.text, "%04d/%02d/%02d %02d:%02d:%02d ",
                          local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec);
    cache.size = n > 0 ? static_cast<size_t>(n) : 0;
    cache.when = when;
  }
  return {cache.text, cache.size};
}

}  // namespace

std::string FormatLogLine(std::time_t when, std::string_view message) {
  static StampCache cache;
  std::string line(StampFor(when, cache));
  line.reserve(line.size() + message.size() + 1);
  line.append(message);
  line.push_back('\n');
  return line;
}

void LogLine(std::string_view message) { PrintErr(FormatLogLine(std::time(nullptr), message)); }

}  // namespace zarvel
