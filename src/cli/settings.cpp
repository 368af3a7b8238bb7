#include "cli/settings.h"

namespace zarvel {

void PrintBanner() {}
void PrintUsage(const std::string&) {}
RunSettings ParseSettings(const std::string&, const std::vector<std::string>&) { return {}; }
void CheckSettings(const RunSettings&, const std::string&) {}

}  // namespace zarvel
