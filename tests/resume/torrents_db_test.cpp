// qBittorrent's torrents.db, made here with SQLite in the schema and WAL
// mode that qBittorrent uses.
#include "resume/torrents_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <string>

#include "e2e/harness.h"
#include "resume/fastresume.h"

namespace zarvel {
namespace {

using test::Exists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

const TrackerMove kMove{"t.example/a", "https://new.example/announce"};

std::string Resume(const std::string& url) {
  return "d8:trackersll" + std::to_string(url.size()) + ":" + url + "ee7:versioni1ee";
}

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
}

// A database with one row per resume record, by torrent id.
void MakeDb(const std::string& path, const std::map<std::string, std::string>& rows,
            const std::string& column = "libtorrent_resume_data",
            const std::string& journal_mode = "wal") {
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

std::map<std::string, std::string> ReadRows(const std::string& path) {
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

std::map<std::string, std::string> Session() {
  return {{"a1", Resume("http://t.example/a")},
          {"b2", Resume("https://t.example/a")},
          {"c3", Resume("udp://other.example:80")},
          {"d4", "d7:versioni1ee"}};
}

std::string JournalMode(const std::string& path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* pragma = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &pragma, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_step(pragma), SQLITE_ROW);
  std::string mode = reinterpret_cast<const char*>(sqlite3_column_text(pragma, 0));
  sqlite3_finalize(pragma);
  sqlite3_close(db);
  return mode;
}

TEST(MoveTorrentsDbTrackers, MovesEveryMatchingRowAfterABackup) {
  for (const char* journal_mode : {"wal", "delete"}) {
    SCOPED_TRACE(journal_mode);
    TempDir dir;
    MakeDb(dir / "torrents.db", Session(), "libtorrent_resume_data", journal_mode);
    Result<TorrentsDbMove> moved =
        MoveTorrentsDbTrackers(dir / "torrents.db", dir / "torrents.db.bak", kMove);
    ASSERT_TRUE(moved.ok()) << moved.error_text();
    EXPECT_EQ(moved.value().rows, 4u);
    EXPECT_EQ(moved.value().matched, 2u);
    EXPECT_EQ(moved.value().changed, 2u);

    std::map<std::string, std::string> wanted = Session();
    wanted["a1"] = wanted["b2"] = Resume("https://new.example/announce");
    EXPECT_EQ(ReadRows(dir / "torrents.db"), wanted);
    EXPECT_EQ(ReadRows(dir / "torrents.db.bak"), Session());
    EXPECT_FALSE(Exists(dir / "torrents.db.bak.part"));

    // Moved once, nothing is left to move: no write, no new backup.
    std::string db_bytes = ReadFile(dir / "torrents.db");
    moved = MoveTorrentsDbTrackers(dir / "torrents.db", dir / "again.bak", kMove);
    ASSERT_TRUE(moved.ok()) << moved.error_text();
    EXPECT_EQ(moved.value().matched, 0u);
    EXPECT_EQ(moved.value().changed, 0u);
    EXPECT_FALSE(Exists(dir / "again.bak"));
    EXPECT_EQ(ReadFile(dir / "torrents.db"), db_bytes);
    EXPECT_EQ(JournalMode(dir / "torrents.db"), journal_mode);
  }
}

TEST(MoveTorrentsDbTrackers, AMatchThatChangesNothingWritesNothing) {
  TempDir dir;
  MakeDb(dir / "torrents.db", {{"a1", Resume("https://t.example/a")}});
  std::string before = ReadFile(dir / "torrents.db");
  Result<TorrentsDbMove> moved = MoveTorrentsDbTrackers(dir / "torrents.db", dir / "bak",
                                                        {"t.example/a", "https://t.example/a"});
  ASSERT_TRUE(moved.ok()) << moved.error_text();
  EXPECT_EQ(moved.value().matched, 1u);
  EXPECT_EQ(moved.value().changed, 0u);
  EXPECT_FALSE(Exists(dir / "bak"));
  EXPECT_EQ(ReadFile(dir / "torrents.db"), before);
}

TEST(MoveTorrentsDbTrackers, RefusesAndLeavesTheDatabaseAsItWas) {
  TempDir dir;
  struct Case {
    const char* name;
    std::map<std::string, std::string> rows;
    const char* column;
    const char* bytes;  // instead of a database, when not null
  } cases[] = {
      {"row that does not decode",
       {{"a1", Resume("http://t.example/a")}, {"b2", "d8:trac"}},
       "libtorrent_resume_data",
       nullptr},
      {"no such column", {{"a1", Resume("http://t.example/a")}}, "resume", nullptr},
      {"not a database", {}, "", "this is not an SQLite database, only text of some length..."},
      {"empty file", {}, "", ""},
  };
  for (const Case& c : cases) {
    std::string path = dir / (std::string(c.name) + ".db");
    if (c.bytes != nullptr) {
      WriteFile(path, c.bytes);
    } else {
      MakeDb(path, c.rows, c.column);
    }
    std::string before = ReadFile(path);
    Result<TorrentsDbMove> moved = MoveTorrentsDbTrackers(path, path + ".bak", kMove);
    EXPECT_FALSE(moved.ok()) << c.name;
    EXPECT_EQ(ReadFile(path), before) << c.name;
    EXPECT_FALSE(Exists(path + ".bak")) << c.name;
  }
  EXPECT_FALSE(MoveTorrentsDbTrackers(dir / "missing.db", dir / "missing.bak", kMove).ok());
  EXPECT_FALSE(Exists(dir / "missing.db"));
}

TEST(MoveTorrentsDbTrackers, RefusesALockedDatabase) {
  TempDir dir;
  MakeDb(dir / "torrents.db", Session());
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "torrents.db").c_str(), &holder), SQLITE_OK);
  Exec(holder, "BEGIN IMMEDIATE");
  Result<TorrentsDbMove> moved =
      MoveTorrentsDbTrackers(dir / "torrents.db", dir / "torrents.db.bak", kMove);
  EXPECT_FALSE(moved.ok());
  Exec(holder, "ROLLBACK");
  sqlite3_close(holder);
  EXPECT_FALSE(Exists(dir / "torrents.db.bak"));
  EXPECT_EQ(ReadRows(dir / "torrents.db"), Session());
}

}  // namespace
}  // namespace zarvel
