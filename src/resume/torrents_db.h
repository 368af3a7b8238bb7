// qBittorrent's SQLite session (torrents.db): table "torrents", whose column
// "libtorrent_resume_data" holds each torrent's bencoded resume data, the
// same as a .fastresume file. qBittorrent keeps the database in WAL mode.
#pragma once

#include <cstddef>
#include <string>

#include "platform/result.h"
#include "resume/tracker_move.h"

namespace zarvel {

/// What a move did to the rows of torrents.db.
struct TorrentsDbMove {
  size_t rows = 0;     // rows read
  size_t matched = 0;  // rows whose resume data names the old tracker
  size_t changed = 0;  // rows written with new bytes
};

/// Moves the trackers of every row's resume data (MoveFastresumeTrackers),
/// all rows in one transaction with synchronous=FULL, the journal mode the
/// database has kept as it is. Before the first write, copies the database
/// with SQLite's online backup to `backup_path` (through a temporary file
/// beside it, renamed over it) and makes the copy and its folder durable.
/// When no row would change, writes nothing and makes no copy. The write
/// lock is taken before the first read, so no other writer can come
/// between what was read and what is written.
/// Errors, each with the database left as it was: it cannot be opened, is
/// read-only, locked or corrupt; it has no table "torrents" with a column
/// "libtorrent_resume_data"; a row's resume data does not decode or has an
/// unexpected shape; the copy fails. (A failure after the copy was made
/// leaves the copy.)
/// Where a failed move stopped, for the caller to say which step failed.
enum class TorrentsDbStage {
  kOpen,    // opening it for writing, or taking its write lock
  kRead,    // reading and checking the rows
  kBackup,  // the backup copy
  kWrite,   // writing the rows and committing
};

/// When the move fails and `failed_at` is given, it is set to the step.
[[nodiscard]] Result<TorrentsDbMove> MoveTorrentsDbTrackers(const std::string& db_path,
                                                            const std::string& backup_path,
                                                            const TrackerMove& move,
                                                            TorrentsDbStage* failed_at = nullptr);

}  // namespace zarvel
