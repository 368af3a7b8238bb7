#include "resume/torrents_db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/file_handle.h"
#include "resume/fastresume.h"

namespace zarvel {
namespace {

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// A client that was stopped a moment ago may still hold its lock briefly.
constexpr int kBusyTimeoutMs = 2000;

Status DbError(sqlite3* db, const std::string& what) {
  return Status::Error(what + ": " + sqlite3_errmsg(db));
}

Status Execute(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return DbError(db, sql);
  return Status::Ok();
}

Result<Db> OpenDb(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) {
    return Status::Error("cannot open " + path + ": " +
                         (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  }
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  return db;
}

Result<Statement> Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return DbError(db, sql);
  return Statement(raw);
}

// One row that the move changes.
struct RowEdit {
  int64_t rowid = 0;
  bool is_text = false;
  std::string bytes;
};

Status PlanRows(sqlite3* db, const TrackerMove& move, TorrentsDbMove& counts,
                std::vector<RowEdit>& edits) {
  Result<Statement> select =
      Prepare(db, "SELECT rowid, libtorrent_resume_data FROM torrents ORDER BY rowid");
  if (!select.ok()) return select.status();
  sqlite3_stmt* row = select.value().get();
  int rc;
  while ((rc = sqlite3_step(row)) == SQLITE_ROW) {
    ++counts.rows;
    int type = sqlite3_column_type(row, 1);
    if (type == SQLITE_NULL) continue;  // no resume data: no tracker to move
    const void* blob = sqlite3_column_blob(row, 1);
    std::string_view bytes(static_cast<const char*>(blob),
                           static_cast<size_t>(sqlite3_column_bytes(row, 1)));
    int64_t rowid = sqlite3_column_int64(row, 0);
    Result<MovedBytes> moved = MoveFastresumeTrackers(bytes, move);
    if (!moved.ok()) {
      return Status::Error("resume data of row " + std::to_string(rowid) + ": " +
                           moved.error_text());
    }
    if (!moved.value().matched) continue;
    ++counts.matched;
    if (moved.value().bytes == bytes) continue;
    edits.push_back(RowEdit{rowid, type == SQLITE_TEXT, std::move(moved.value().bytes)});
  }
  if (rc != SQLITE_DONE) return DbError(db, "reading the torrents");
  return Status::Ok();
}

Status QuickCheck(sqlite3* db) {
  Result<Statement> check = Prepare(db, "PRAGMA quick_check(1)");
  if (!check.ok()) return check.status();
  if (sqlite3_step(check.value().get()) != SQLITE_ROW) return DbError(db, "checking the database");
  const unsigned char* verdict = sqlite3_column_text(check.value().get(), 0);
  if (verdict == nullptr || std::strcmp(reinterpret_cast<const char*>(verdict), "ok") != 0) {
    return Status::Error("the database is corrupt");
  }
  return Status::Ok();
}

Status SyncPath(const std::string& path, int flags) {
  const FileHandle file(::open(path.c_str(), flags | O_CLOEXEC));
  if (!file.valid()) return Status::Error("cannot open " + path + ": " + std::strerror(errno));
  if (::fsync(file.get()) != 0) {
    return Status::Error("cannot sync " + path + ": " + std::strerror(errno));
  }
  return Status::Ok();
}

std::string ParentDir(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// SQLite's backup cannot read through a connection that holds the write
// lock, so the copy reads through one of its own: while the move holds that
// lock nobody else can write, and the copy sees what the move read.
Status CopyDatabase(const std::string& from, const std::string& to) {
  Result<Db> source = OpenDb(from, SQLITE_OPEN_READONLY);
  if (!source.ok()) return source.status();
  Result<Db> target = OpenDb(to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!target.ok()) return target.status();
  sqlite3_backup* backup =
      sqlite3_backup_init(target.value().get(), "main", source.value().get(), "main");
  if (backup == nullptr) return DbError(target.value().get(), "backing up the database");
  int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE)
    return Status::Error(std::string("backing up the database: ") + sqlite3_errstr(rc));
  if (sqlite3_close(target.value().release()) != SQLITE_OK) {
    return Status::Error("closing the backup of the database");
  }
  return Status::Ok();
}

// The copy is whole and durable under its final name, or not there at all.
Status BackUp(const std::string& db_path, const std::string& backup_path) {
  std::string part = backup_path + ".part";
  ::unlink(part.c_str());
  Status copied = CopyDatabase(db_path, part);
  if (copied.ok()) copied = SyncPath(part, O_RDONLY);
  if (copied.ok() && ::rename(part.c_str(), backup_path.c_str()) != 0) {
    copied = Status::Error("cannot rename " + part + ": " + std::strerror(errno));
  }
  if (!copied.ok()) {
    ::unlink(part.c_str());
    return copied;
  }
  return SyncPath(ParentDir(backup_path), O_RDONLY | O_DIRECTORY);
}

Status WriteRows(sqlite3* db, const std::vector<RowEdit>& edits) {
  Result<Statement> update =
      Prepare(db, "UPDATE torrents SET libtorrent_resume_data = ?1 WHERE rowid = ?2");
  if (!update.ok()) return update.status();
  sqlite3_stmt* statement = update.value().get();
  for (const RowEdit& edit : edits) {
    int size = static_cast<int>(edit.bytes.size());
    int bound = edit.is_text
                    ? sqlite3_bind_text(statement, 1, edit.bytes.data(), size, SQLITE_STATIC)
                    : sqlite3_bind_blob(statement, 1, edit.bytes.data(), size, SQLITE_STATIC);
    if (bound != SQLITE_OK || sqlite3_bind_int64(statement, 2, edit.rowid) != SQLITE_OK ||
        sqlite3_step(statement) != SQLITE_DONE) {
      return DbError(db, "writing row " + std::to_string(edit.rowid));
    }
    sqlite3_reset(statement);
  }
  return Status::Ok();
}

// Inside the write transaction: read, check, copy, write.
Status MoveInTransaction(sqlite3* db, const std::string& db_path, const std::string& backup_path,
                         const TrackerMove& move, TorrentsDbMove& counts, TorrentsDbStage& stage) {
  stage = TorrentsDbStage::kRead;
  std::vector<RowEdit> edits;
  Status planned = PlanRows(db, move, counts, edits);
  if (!planned.ok()) return planned;
  counts.changed = edits.size();
  if (edits.empty()) return Status::Ok();
  Status checked = QuickCheck(db);
  if (!checked.ok()) return checked;
  stage = TorrentsDbStage::kBackup;
  Status backed_up = BackUp(db_path, backup_path);
  if (!backed_up.ok()) return backed_up;
  stage = TorrentsDbStage::kWrite;
  Status written = WriteRows(db, edits);
  if (!written.ok()) return written;
  return Execute(db, "COMMIT");
}

}  // namespace

Result<TorrentsDbMove> MoveTorrentsDbTrackers(const std::string& db_path,
                                              const std::string& backup_path,
                                              const TrackerMove& move, TorrentsDbStage* failed_at) {
  TorrentsDbStage stage = TorrentsDbStage::kOpen;
  if (failed_at != nullptr) *failed_at = stage;
  Result<Db> opened = OpenDb(db_path, SQLITE_OPEN_READWRITE);
  if (!opened.ok()) return opened.status();
  sqlite3* db = opened.value().get();
  if (sqlite3_db_readonly(db, "main") == 1) return Status::Error(db_path + " is read-only");
  Status ready = Execute(db, "PRAGMA synchronous = FULL");
  if (ready.ok()) ready = Execute(db, "BEGIN IMMEDIATE");
  if (!ready.ok()) return ready;
  TorrentsDbMove counts;
  Status moved = MoveInTransaction(db, db_path, backup_path, move, counts, stage);
  if (failed_at != nullptr) *failed_at = stage;
  if (!moved.ok() || counts.changed == 0) {
    // Nothing was written, or what was is undone.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  if (!moved.ok()) return moved;
  return counts;
}

}  // namespace zarvel
