#include "support/torrents_db_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zarvel::test {
namespace {

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
}

}  // namespace

void MakeTorrentsDb(const std::string& path, const std::map<std::string, std::string>& rows,
                    const std::string& column, const std::string& journal_mode) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  Exec(db, "PRAGMA journal_mode = " + journal_mode);
  Exec(db, "CREATE TABLE meta (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, value BLOB)");
  Exec(db,
       "CREATE TABLE torrents (id INTEGER PRIMARY KEY, torrent_id BLOB NOT NULL UNIQUE, "
       "queue_position INTEGER NOT NULL DEFAULT -1, name TEXT, " +
           column + " BLOB NOT NULL, metadata BLOB)");
  sqlite3_stmt* insert = nullptr;
  std::string sql = "INSERT INTO torrents (torrent_id, " + column + ") VALUES (?1, ?2)";
  ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr), SQLITE_OK);
  for (const auto& [id, resume] : rows) {
    sqlite3_bind_text(insert, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, resume.data(), static_cast<int>(resume.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
}

void LeaveInLog(const std::string& path, const std::string& sql) {
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) ::_exit(1);
    const std::string all = "PRAGMA wal_autocheckpoint = 0; " + sql;
    ::_exit(sqlite3_exec(db, all.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_EQ(status, 0) << sql;
}

std::map<std::string, std::string> ReadTorrentsDbRows(const std::string& path) {
  std::map<std::string, std::string> rows;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* select = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT torrent_id, libtorrent_resume_data FROM torrents", -1,
                               &select, nullptr),
            SQLITE_OK);
  while (sqlite3_step(select) == SQLITE_ROW) {
    rows[reinterpret_cast<const char*>(sqlite3_column_text(select, 0))] =
        std::string(static_cast<const char*>(sqlite3_column_blob(select, 1)),
                    static_cast<size_t>(sqlite3_column_bytes(select, 1)));
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  return rows;
}

std::string BlobLiteral(const std::string& bytes) {
  std::string hex = "x'";
  for (unsigned char c : bytes) {
    const char* digits = "0123456789abcdef";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex + "'";
}

}  // namespace zarvel::test
