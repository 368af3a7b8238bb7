#include "resume/torrents_db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/error_text.h"
#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "resume/database_image.h"
#include "resume/session_file.h"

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

std::string ColumnBytes(sqlite3_stmt* row, int column) {
  const void* bytes = sqlite3_column_blob(row, column);
  if (bytes == nullptr) return {};
  return {static_cast<const char*>(bytes), static_cast<size_t>(sqlite3_column_bytes(row, column))};
}

// One row's resume data: moved, or skipped when it does not decode.
void PlanRow(sqlite3_stmt* row, const TrackerMove& move, TorrentsDbMove& counts,
             std::vector<RowEdit>& edits) {
  const int type = sqlite3_column_type(row, 2);
  if (type == SQLITE_NULL) return;  // no resume data: no tracker to move
  const std::string bytes = ColumnBytes(row, 2);
  Result<MovedBytes> moved = MoveResumeTrackers(SessionFile::kFastresume, bytes, move);
  if (!moved.ok()) {
    counts.skipped.push_back(SkippedRow{ColumnBytes(row, 1), moved.error_text()});
    return;
  }
  if (!moved.value().matched) return;
  ++counts.matched;
  if (moved.value().bytes == bytes) return;
  edits.push_back(
      RowEdit{sqlite3_column_int64(row, 0), type == SQLITE_TEXT, std::move(moved.value().bytes)});
}

Status PlanRows(sqlite3* db, const TrackerMove& move, TorrentsDbMove& counts,
                std::vector<RowEdit>& edits) {
  Result<Statement> select =
      Prepare(db, "SELECT rowid, torrent_id, libtorrent_resume_data FROM torrents ORDER BY rowid");
  if (!select.ok()) return select.status();
  sqlite3_stmt* row = select.value().get();
  int rc;
  while ((rc = sqlite3_step(row)) == SQLITE_ROW) {
    ++counts.rows;
    PlanRow(row, move, counts, edits);
  }
  if (rc != SQLITE_DONE) return DbError(db, "reading the torrents");
  return Status::Ok();
}

// The full check: quick_check does not compare the indexes with the rows.
Status IntegrityCheck(sqlite3* db) {
  Result<Statement> check = Prepare(db, "PRAGMA integrity_check(1)");
  if (!check.ok()) return check.status();
  if (sqlite3_step(check.value().get()) != SQLITE_ROW) return DbError(db, "checking the database");
  const unsigned char* verdict = sqlite3_column_text(check.value().get(), 0);
  if (verdict == nullptr || std::strcmp(reinterpret_cast<const char*>(verdict), "ok") != 0) {
    return Status::Error("the database is corrupt");
  }
  return Status::Ok();
}

// The bytes of the open database file, mapped for the copy.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  Status Map(int fd, const std::string& path) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return Status::Error(OpErrorText("stat", path, errno));
    size_ = static_cast<size_t>(st.st_size);
    if (size_ == 0) return Status::Ok();
    void* data = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) return Status::Error(OpErrorText("read", path, errno));
    data_ = data;
    return Status::Ok();
  }
  [[nodiscard]] std::string_view bytes() const {
    return data_ == nullptr ? std::string_view()
                            : std::string_view(static_cast<char*>(data_), size_);
  }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

// A byte copy of the database file, through the descriptor opened before
// SQLite took its locks: closing any other descriptor of the file would drop
// those locks (they belong to the process, not to SQLite's descriptor). The
// lock held keeps every writer out, so the file does not change under the
// copy. The copy is whole and durable under the backup's name, or the
// backup is as it was and no temporary file is left.
Status BackUp(FileSystem& fs, int db_fd, const std::string& db_path,
              const TorrentsDbBackup& backup) {
  MappedFile db;
  Status copied = db.Map(db_fd, db_path);
  if (!copied.ok()) return copied;
  const std::string dir = DirName(backup.path);
  const std::string_view pieces[] = {db.bytes()};
  Status written = fs.WriteNewFile(backup.temporary_path, pieces, nullptr);
  if (!written.ok()) copied = written;
  if (copied.ok()) copied = fs.SyncFileSystem(dir);
  if (copied.ok()) copied = fs.Rename(backup.temporary_path, backup.path);
  if (!copied.ok()) {
    if (written.code() != StatusCode::kNotOpened) (void)fs.Remove(backup.temporary_path);
    return copied;
  }
  return fs.SyncFileSystem(dir);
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

// The failure `status` as one of the step `code`: the step the move
// stopped at, which tells the caller what it left as it was.
Status AtStep(StatusCode code, const Status& status) {
  return Status::Failure(code, status.text(), status.sys_error());
}

// The rows to write, and the check of the database before any of them is:
// the same for a move and for its dry run.
Status PlanAndCheck(sqlite3* db, const TrackerMove& move, TorrentsDbMove& counts,
                    std::vector<RowEdit>& edits) {
  Status planned = PlanRows(db, move, counts, edits);
  if (!planned.ok()) return AtStep(StatusCode::kNotRead, planned);
  counts.changed = edits.size();
  if (edits.empty()) return Status::Ok();
  Status checked = IntegrityCheck(db);
  if (!checked.ok()) return AtStep(StatusCode::kNotRead, checked);
  return Status::Ok();
}

// Inside the exclusive transaction: read, check, copy, write.
Status MoveInTransaction(sqlite3* db, FileSystem& fs, int db_fd, const std::string& db_path,
                         const TorrentsDbBackup& backup, const TrackerMove& move,
                         TorrentsDbMove& counts) {
  std::vector<RowEdit> edits;
  Status planned = PlanAndCheck(db, move, counts, edits);
  if (!planned.ok() || edits.empty()) return planned;
  Status backed_up = BackUp(fs, db_fd, db_path, backup);
  if (!backed_up.ok()) return AtStep(StatusCode::kNoBackup, backed_up);
  Status written = WriteRows(db, edits);
  if (written.ok()) written = Execute(db, "COMMIT");
  if (!written.ok()) return AtStep(StatusCode::kPartlyWritten, written);
  return Status::Ok();
}

// A write-ahead log that still holds changes after the checkpoint (another
// writer came between it and the lock) would leave the file's bytes short
// of the database: the copy would not be a backup.
Status ExpectEmptyLog(const std::string& db_path) {
  // The log's own header takes 32 bytes; every change it holds comes after.
  constexpr off_t kLogHeaderSize = 32;
  struct stat st;
  const std::string log = db_path + "-wal";
  if (::stat(log.c_str(), &st) != 0 || st.st_size <= kLogHeaderSize) return Status::Ok();
  return Status::Error("the database's write-ahead log holds changes that are not in " + db_path);
}

// Empties a write-ahead log into the database, then takes the exclusive
// lock: in WAL mode a checkpoint cannot run inside a transaction. The
// connection reads the database first: before that it has not opened the
// log, and a checkpoint does nothing (a log left by a killed writer would
// then stay, and be taken for another writer's changes).
Status Lock(sqlite3* db, const std::string& db_path) {
  if (sqlite3_db_readonly(db, "main") == 1) return Status::Error(db_path + " is read-only");
  Status read = Execute(db, "PRAGMA schema_version");
  if (!read.ok()) return read;
  if (sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) !=
      SQLITE_OK) {
    return DbError(db, "checkpointing " + db_path);
  }
  Status ready = Execute(db, "PRAGMA synchronous = FULL");
  if (ready.ok()) ready = Execute(db, "BEGIN EXCLUSIVE");
  if (!ready.ok()) return ready;
  Status empty = ExpectEmptyLog(db_path);
  if (!empty.ok()) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return empty;
}

// A connection of its own to the image, which it only reads. A database in
// memory keeps no write-ahead log: the image's header says it keeps none
// (read and write versions 1 instead of WAL's 2), or SQLite would look for
// one. Sorting and other temporary work stays in memory too.
Result<Db> OpenImage(DatabaseImage& image, const std::string& db_path) {
  Result<Db> opened = OpenDb(":memory:", SQLITE_OPEN_READWRITE);
  if (!opened.ok()) return opened;
  unsigned char* bytes = image.data();
  if (image.size() > 19 && bytes[18] == 2 && bytes[19] == 2) bytes[18] = bytes[19] = 1;
  const auto size = static_cast<sqlite3_int64>(image.size());
  sqlite3* db = opened.value().get();
  if (sqlite3_deserialize(db, "main", bytes, size, size, SQLITE_DESERIALIZE_READONLY) !=
      SQLITE_OK) {
    return DbError(db, "reading " + db_path);
  }
  Status memory = Execute(db, "PRAGMA temp_store = MEMORY");
  if (!memory.ok()) return memory;
  return opened;
}

}  // namespace

Result<TorrentsDbMove> PlanTorrentsDbMove(FileSystem& fs, const std::string& db_path,
                                          const TrackerMove& move) {
  const FileHandle db_file(::open(db_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!db_file.valid()) {
    return Status::Failure(StatusCode::kNotOpened, OpErrorText("open", db_path, errno), errno);
  }
  // The move opens it for writing, and refuses one that cannot be.
  if (!fs.CanWrite(db_path)) {
    return Status::Failure(StatusCode::kNotOpened, db_path + " is read-only");
  }
  Result<DatabaseImage> image = DatabaseImage::Read(db_file.get(), db_path);
  if (!image.ok()) return AtStep(StatusCode::kNotRead, image.status());
  Result<Db> opened = OpenImage(image.value(), db_path);
  if (!opened.ok()) return AtStep(StatusCode::kNotRead, opened.status());
  TorrentsDbMove counts;
  std::vector<RowEdit> edits;
  Status planned = PlanAndCheck(opened.value().get(), move, counts, edits);
  if (!planned.ok()) return planned;
  return counts;
}

Result<TorrentsDbMove> MoveTorrentsDbTrackers(FileSystem& fs, const std::string& db_path,
                                              const TorrentsDbBackup& backup,
                                              const TrackerMove& move) {
  // Opened before SQLite's connection and closed after it: see BackUp.
  const FileHandle db_file(::open(db_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!db_file.valid()) {
    return Status::Failure(StatusCode::kNotOpened, OpErrorText("open", db_path, errno), errno);
  }
  Result<Db> opened = OpenDb(db_path, SQLITE_OPEN_READWRITE);
  if (!opened.ok()) return AtStep(StatusCode::kNotOpened, opened.status());
  sqlite3* db = opened.value().get();
  Status locked = Lock(db, db_path);
  if (!locked.ok()) return AtStep(StatusCode::kNotOpened, locked);
  TorrentsDbMove counts;
  Status moved = MoveInTransaction(db, fs, db_file.get(), db_path, backup, move, counts);
  if (!moved.ok() || counts.changed == 0) {
    // Nothing was written, or what was is undone.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  if (!moved.ok()) return moved;
  return counts;
}

}  // namespace zarvel
