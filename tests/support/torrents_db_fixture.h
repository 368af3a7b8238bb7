// qBittorrent's torrents.db for the tests, made with SQLite itself in the
// schema and the WAL mode that qBittorrent uses.
#pragma once

#include <map>
#include <string>

namespace zarvel::test {

/// Makes the database `path` with one row per resume record, by torrent id;
/// the resume data in `column`, in the journal mode `journal_mode`.
void MakeTorrentsDb(const std::string& path, const std::map<std::string, std::string>& rows,
                    const std::string& column = "libtorrent_resume_data",
                    const std::string& journal_mode = "wal");

/// Runs `sql` on the database `path` in a process that then dies without
/// closing it, its automatic checkpoints off: the changes stay in the
/// write-ahead log beside the database, as a client killed mid-session
/// leaves them.
void LeaveInLog(const std::string& path, const std::string& sql);

/// The resume data of every row by torrent id, as SQLite reads the database.
std::map<std::string, std::string> ReadTorrentsDbRows(const std::string& path);

/// `bytes` as an SQL blob literal, x'...'.
std::string BlobLiteral(const std::string& bytes);

}  // namespace zarvel::test
