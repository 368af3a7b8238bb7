#include "change/change_tracker.h"

namespace zarvel {

void ChangeTracker(const std::string&, TorrentMeta&, const RunSettings&, RunCounters&) {}

}  // namespace zarvel
