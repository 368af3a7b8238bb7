// The tracker change of one loaded torrent: compare, back up, rewrite.
#pragma once

#include <cstdint>
#include <string>

#include "cli/settings.h"
#include "torrent/meta.h"

namespace zarvel {

/// The run's two counters; only ChangeTracker raises them.
struct RunCounters {
  int64_t FilesMatched = 0;
  int64_t FilesChanged = 0;
};

/// Handles one torrent loaded from `listed_path`: when its "announce" is the
/// old tracker, counts it, sets the new tracker, backs the file up and
/// writes the changed torrent. Every outcome but "no match" is one log line.
void ChangeTracker(const std::string& listed_path, TorrentMeta& meta, const RunSettings& settings,
                   RunCounters& counters);

}  // namespace zarvel
