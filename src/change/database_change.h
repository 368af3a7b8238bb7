// The tracker change of qBittorrent's SQLite session, torrents.db.
#pragma once

#include <string>

#include "change/change_batch.h"
#include "platform/file_system.h"
#include "torrent/tracker_url.h"

namespace zarvel {

/// Moves the trackers of every torrent in the database at `listed_path` by
/// `move` (the run's own, made from `change`), in one transaction of the
/// database's own, after a durable byte copy into the backup directory under
/// the same name (MoveTorrentsDbTrackers). The database is changed where it
/// is: an output directory other than its own gets the open failure. One
/// that cannot be opened, locked or read gets the load failure; a row left
/// as it was gets a line in `notes`; when every matching row holds its new
/// bytes already the outcome is kUnchanged. Done at once, outside any batch:
/// SQLite's journal makes the transaction atomic and durable by itself.
/// A dry run (change.dry_run) plans instead (PlanTorrentsDbMove), after the
/// same checks of its paths, and gives kWouldSave where the move would
/// write rows.
[[nodiscard]] ChangeOutcome ChangeTorrentsDb(FileSystem& fs, const TrackerChange& change,
                                             const TrackerMove& move,
                                             const std::string& listed_path);

}  // namespace zarvel
