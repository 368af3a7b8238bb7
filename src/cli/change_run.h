// The loop of change mode and report mode over the listed files.
#pragma once

#include <string>
#include <vector>

#include "cli/settings.h"
#include "platform/file_system.h"
#include "platform/output.h"

namespace zarvel {

/// Loads every listed file in turn and hands it to the tracker change, which
/// commits in batches; prints each file's log line in listing order as its
/// batch commits, then the summary once every change is durable. Stops at
/// the next file boundary when an interruption is noted (CatchInterrupts),
/// after finishing the batch in flight. Returns the exit status: 0, or 128
/// plus the number of the signal that interrupted the run.
[[nodiscard]] int RunChange(const RunSettings& settings, const std::vector<std::string>& files,
                            FileSystem& fs);

/// Loads every listed file in turn and writes its report block to `out`,
/// then the summary (no torrent is ever changed here). Stops and returns as
/// RunChange does.
[[nodiscard]] int RunReport(const std::vector<std::string>& files, TextSink& out);

}  // namespace zarvel
