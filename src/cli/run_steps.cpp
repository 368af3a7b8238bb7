#include "cli/run_steps.h"

namespace zarvel {

void EchoSettings(const RunSettings&) {}
void PrepareDirs(const RunSettings&) {}
Result<std::vector<std::string>> ListTorrentFiles(const std::string&) {
  return std::vector<std::string>{};
}
void PrintSummary(int64_t, int64_t) {}

}  // namespace zarvel
