// qBittorrent's SQLite session (torrents.db): table "torrents", whose column
// "libtorrent_resume_data" holds each torrent's bencoded resume data, the
// same as a .fastresume file. qBittorrent keeps the database in WAL mode.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/result.h"
#include "torrent/tracker_url.h"

namespace zarvel {

class FileSystem;

/// A row left as it was because its resume data could not be read.
struct SkippedRow {
  std::string torrent_id;  // the row's "torrent_id", as stored
  std::string error;
};

/// What a move did to the rows of torrents.db.
struct TorrentsDbMove {
  size_t rows = 0;     // rows read
  size_t matched = 0;  // rows whose resume data names the old tracker
  size_t changed = 0;  // rows written with new bytes
  std::vector<SkippedRow> skipped;
};

/// Where the backup copy of the database goes: `path`, written first under
/// `temporary_path` in the same folder and renamed over it once durable.
struct TorrentsDbBackup {
  std::string path;
  std::string temporary_path;
};

/// Moves the trackers of every row's resume data (as a .fastresume file's),
/// all rows in one transaction with synchronous=FULL, the journal mode the
/// database has kept as it is. The database's exclusive lock is taken first
/// (a write-ahead log checkpointed into it before), so nobody else reads
/// half a change or writes between what was read and what is written, and
/// a database another process holds fails before anything else is done.
/// A row whose resume data does not decode is left as it was and named in
/// `skipped`; the other rows move. Rows whose new bytes equal their old ones
/// are not written. Before the first write, the database passes SQLite's
/// integrity check, and its file's exact bytes are copied through `fs` to
/// the backup's temporary name, made durable, renamed over the backup and
/// made durable again. When no row would change, writes nothing and makes
/// no copy: an earlier backup stays as it is.
/// Errors, each with the database and the backup folder left as they were:
/// it cannot be opened, is read-only, locked or corrupt; it has no table
/// "torrents" with the columns "torrent_id" and "libtorrent_resume_data";
/// the copy fails. (A failure after the copy was made leaves the copy.)
/// The error's code is the step that failed: kNotOpened, opening it for
/// writing or taking its write lock; kNotRead, reading and checking the
/// rows; kNoBackup, the backup copy; kPartlyWritten, writing the rows and
/// committing (the transaction undone: no row holds new bytes).
[[nodiscard]] Result<TorrentsDbMove> MoveTorrentsDbTrackers(FileSystem& fs,
                                                            const std::string& db_path,
                                                            const TorrentsDbBackup& backup,
                                                            const TrackerMove& move);

/// What MoveTorrentsDbTrackers would find, with nothing written, locked or
/// created: the same rows read, the same rows planned (`changed` counts the
/// rows it would write) and, when any would change, the same integrity
/// check, on the database as its file and its write-ahead log hold it
/// (DatabaseImage), through a connection of its own in memory. The errors
/// of the move that come before its first write, with the same codes: the
/// database cannot be opened or is read-only (kNotOpened), or cannot be
/// read, has no table "torrents" with those columns, or is corrupt
/// (kNotRead). A lock that another process holds is not looked for.
[[nodiscard]] Result<TorrentsDbMove> PlanTorrentsDbMove(FileSystem& fs, const std::string& db_path,
                                                        const TrackerMove& move);

}  // namespace zarvel
