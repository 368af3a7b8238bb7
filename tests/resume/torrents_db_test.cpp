// qBittorrent's torrents.db, made here with SQLite in the schema and WAL
// mode that qBittorrent uses.
#include "resume/torrents_db.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "change/change_batch.h"
#include "e2e/harness.h"
#include "platform/file_system.h"
#include "resume/fastresume.h"
#include "support/faulty_file_system.h"
#include "support/torrents_db_fixture.h"

// A namespace of the file's own: a unity build compiles it beside files
// whose helpers have the same names.
namespace zarvel::torrents_db_test {
namespace {

using test::Exists;
using test::LeaveInLog;
using test::ListDir;
using test::Logged;
using test::MakeDir;
using test::MakeTorrentsDb;
using test::ReadFile;
using test::ReadTorrentsDbRows;
using test::RunOutput;
using test::TempDir;
using test::WriteFile;

const TrackerMove kMove{"t.example/a", "https://new.example/announce"};

std::string Resume(const std::string& url) {
  return "d8:trackersll" + std::to_string(url.size()) + ":" + url + "ee7:versioni1ee";
}

// Resume data with the tier gap libtorrent writes ("0:") before `url`'s tier.
std::string ResumeWithGap(const std::string& url) {
  return "d8:trackersll9:udp://x:1e0:l" + std::to_string(url.size()) + ":" + url +
         "ee7:versioni1ee";
}

Result<TorrentsDbMove> Move(const std::string& db, const std::string& backup,
                            const TrackerMove& move = kMove) {
  PosixFileSystem fs;
  return MoveTorrentsDbTrackers(fs, db, {backup, TemporaryPathFor(backup)}, move);
}

Result<TorrentsDbMove> Plan(const std::string& db, const TrackerMove& move = kMove) {
  PosixFileSystem fs;
  return PlanTorrentsDbMove(fs, db, move);
}

std::map<std::string, std::string> Session() {
  return {{"a1", Resume("http://t.example/a")},
          {"b2", Resume("https://t.example/a")},
          {"c3", Resume("udp://other.example:80")},
          {"d4", "d7:versioni1ee"},
          {"e5", ResumeWithGap("http://t.example/a")}};
}

std::string Pragma(const std::string& path, const std::string& pragma) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, ("PRAGMA " + pragma).c_str(), -1, &statement, nullptr),
            SQLITE_OK);
  std::string value;
  if (sqlite3_step(statement) == SQLITE_ROW) {
    value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return value;
}

TEST(MoveTorrentsDbTrackers, MovesEveryMatchingRowAfterAByteCopy) {
  for (const char* journal_mode : {"wal", "delete"}) {
    SCOPED_TRACE(journal_mode);
    TempDir dir;
    MakeTorrentsDb(dir / "torrents.db", Session(), "libtorrent_resume_data", journal_mode);
    const std::string before = ReadFile(dir / "torrents.db");
    Result<TorrentsDbMove> moved = Move(dir / "torrents.db", dir / "torrents.db.bak");
    ASSERT_TRUE(moved.ok()) << moved.error_text();
    EXPECT_EQ(moved.value().rows, 5u);
    EXPECT_EQ(moved.value().matched, 3u);
    EXPECT_EQ(moved.value().changed, 3u);
    EXPECT_TRUE(moved.value().skipped.empty());
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"torrents.db", "torrents.db.bak"}));

    std::map<std::string, std::string> wanted = Session();
    wanted["a1"] = wanted["b2"] = Resume("https://new.example/announce");
    wanted["e5"] = ResumeWithGap("https://new.example/announce");
    EXPECT_EQ(ReadTorrentsDbRows(dir / "torrents.db"), wanted);
    // The backup is the file as it was, byte for byte.
    EXPECT_EQ(ReadFile(dir / "torrents.db.bak"), before);

    // Moved once, nothing is left to move: no write, no new backup.
    std::string db_bytes = ReadFile(dir / "torrents.db");
    moved = Move(dir / "torrents.db", dir / "again.bak");
    ASSERT_TRUE(moved.ok()) << moved.error_text();
    EXPECT_EQ(moved.value().matched, 0u);
    EXPECT_EQ(moved.value().changed, 0u);
    EXPECT_FALSE(Exists(dir / "again.bak"));
    EXPECT_EQ(ReadFile(dir / "torrents.db"), db_bytes);
    EXPECT_EQ(Pragma(dir / "torrents.db", "journal_mode"), journal_mode);
  }
}

TEST(MoveTorrentsDbTrackers, AMatchThatChangesNothingWritesNothing) {
  TempDir dir;
  MakeTorrentsDb(dir / "torrents.db", {{"a1", Resume("https://t.example/a")}});
  std::string before = ReadFile(dir / "torrents.db");
  Result<TorrentsDbMove> moved =
      Move(dir / "torrents.db", dir / "bak", {"t.example/a", "https://t.example/a"});
  ASSERT_TRUE(moved.ok()) << moved.error_text();
  EXPECT_EQ(moved.value().matched, 1u);
  EXPECT_EQ(moved.value().changed, 0u);
  EXPECT_FALSE(Exists(dir / "bak"));
  EXPECT_EQ(ReadFile(dir / "torrents.db"), before);
}

TEST(MoveTorrentsDbTrackers, ARowThatDoesNotDecodeIsLeftAndTheOthersMove) {
  TempDir dir;
  MakeTorrentsDb(dir / "torrents.db", {{"a1", Resume("http://t.example/a")},
                                       {"b2", "d8:trac"},
                                       {"c3", Resume("http://t.example/a")}});
  Result<TorrentsDbMove> moved = Move(dir / "torrents.db", dir / "torrents.db.bak");
  ASSERT_TRUE(moved.ok()) << moved.error_text();
  EXPECT_EQ(moved.value().matched, 2u);
  EXPECT_EQ(moved.value().changed, 2u);
  ASSERT_EQ(moved.value().skipped.size(), 1u);
  EXPECT_EQ(moved.value().skipped[0].torrent_id, "b2");
  EXPECT_FALSE(moved.value().skipped[0].error.empty());
  const std::map<std::string, std::string> wanted = {
      {"a1", Resume("https://new.example/announce")},
      {"b2", "d8:trac"},
      {"c3", Resume("https://new.example/announce")}};
  EXPECT_EQ(ReadTorrentsDbRows(dir / "torrents.db"), wanted);
}

// Changes one torrent id inside the index of torrent ids only: the rows and
// the index no longer agree, which only the full integrity check sees.
void BreakIndex(const std::string& path, const std::string& id, const std::string& other) {
  const int page_size = std::stoi(Pragma(path, "page_size"));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* root = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT rootpage FROM sqlite_master WHERE name = "
                               "'sqlite_autoindex_torrents_1'",
                               -1, &root, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(root), SQLITE_ROW);
  const int page = sqlite3_column_int(root, 0);
  sqlite3_finalize(root);
  sqlite3_close(db);
  std::string bytes = ReadFile(path);
  const size_t at = bytes.find(id, static_cast<size_t>(page - 1) * page_size);
  ASSERT_LT(at, static_cast<size_t>(page) * page_size);
  bytes.replace(at, other.size(), other);
  WriteFile(path, bytes);
}

TEST(MoveTorrentsDbTrackers, RefusesAndLeavesTheDatabaseAsItWas) {
  TempDir dir;
  struct Case {
    const char* name;
    std::map<std::string, std::string> rows;
    const char* column;
    const char* bytes;  // instead of a database, when not null
  } cases[] = {
      {"no such column", {{"a1", Resume("http://t.example/a")}}, "resume", nullptr},
      {"not a database", {}, "", "this is not an SQLite database, only text of some length..."},
      {"empty file", {}, "", ""},
      {"index out of step",
       {{"id-a1", Resume("http://t.example/a")}, {"id-b2", "de"}},
       "libtorrent_resume_data",
       nullptr},
  };
  for (const Case& c : cases) {
    std::string path = dir / (std::string(c.name) + ".db");
    if (c.bytes != nullptr) {
      WriteFile(path, c.bytes);
    } else {
      MakeTorrentsDb(path, c.rows, c.column);
    }
    if (std::string(c.name) == "index out of step") {
      BreakIndex(path, "id-a1", "id-a0");
      EXPECT_EQ(Pragma(path, "quick_check"), "ok");
      EXPECT_NE(Pragma(path, "integrity_check"), "ok");
    }
    std::string before = ReadFile(path);
    // A dry run's plan refuses it as the move does, and creates nothing.
    Result<TorrentsDbMove> planned = Plan(path);
    ASSERT_FALSE(planned.ok()) << c.name;
    StatusCode step = planned.status().code();
    EXPECT_TRUE(step == StatusCode::kNotOpened || step == StatusCode::kNotRead) << c.name;
    EXPECT_FALSE(Exists(path + "-wal")) << c.name;
    EXPECT_FALSE(Exists(path + "-shm")) << c.name;

    Result<TorrentsDbMove> moved = Move(path, path + ".bak");
    ASSERT_FALSE(moved.ok()) << c.name;
    step = moved.status().code();
    EXPECT_TRUE(step == StatusCode::kNotOpened || step == StatusCode::kNotRead) << c.name;
    EXPECT_EQ(ReadFile(path), before) << c.name;
    EXPECT_FALSE(Exists(path + ".bak")) << c.name;
  }
  EXPECT_EQ(Move(dir / "missing.db", dir / "missing.bak").status().code(), StatusCode::kNotOpened);
  EXPECT_EQ(Plan(dir / "missing.db").status().code(), StatusCode::kNotOpened);
  EXPECT_FALSE(Exists(dir / "missing.db"));

  // One the run may not write: the move's connection would be read-only.
  MakeTorrentsDb(dir / "torrents.db", Session());
  test::FaultyFileSystem fs;
  fs.Fail(test::FaultyFileSystem::Op::kCanWrite, EACCES);
  Result<TorrentsDbMove> planned = PlanTorrentsDbMove(fs, dir / "torrents.db", kMove);
  EXPECT_EQ(planned.status().code(), StatusCode::kNotOpened);
  EXPECT_EQ(planned.status().text(), dir / "torrents.db is read-only");
}

// The backup is written under its temporary name, made durable, renamed
// over the earlier one and made durable again, all before the first row
// changes; where a step fails, the database and the earlier backup stay.
TEST(MoveTorrentsDbTrackers, AFailedBackupLeavesTheDatabaseAndTheEarlierBackup) {
  using Op = test::FaultyFileSystem::Op;
  const Op failing[] = {Op::kWriteNew, Op::kSync, Op::kRename};
  for (Op op : failing) {
    TempDir dir;
    MakeDir(dir / "backup");
    MakeTorrentsDb(dir / "torrents.db", Session());
    WriteFile(dir / "backup/torrents.db", "an earlier backup");
    test::FaultyFileSystem fs;
    fs.Fail(op, EIO);
    const std::string backup = dir / "backup/torrents.db";
    Result<TorrentsDbMove> moved =
        MoveTorrentsDbTrackers(fs, dir / "torrents.db", {backup, TemporaryPathFor(backup)}, kMove);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.status().code(), StatusCode::kNoBackup);
    EXPECT_EQ(ListDir(dir / "backup"), std::vector<std::string>{"torrents.db"});
    EXPECT_EQ(ReadFile(backup), "an earlier backup");
    EXPECT_EQ(ReadTorrentsDbRows(dir / "torrents.db"), Session());
  }
  TempDir dir;
  MakeTorrentsDb(dir / "torrents.db", Session());
  test::FaultyFileSystem fs;
  const std::string backup = dir / "torrents.db.bak";
  const std::string temporary = TemporaryPathFor(backup);
  ASSERT_TRUE(MoveTorrentsDbTrackers(fs, dir / "torrents.db", {backup, temporary}, kMove).ok());
  EXPECT_EQ(fs.calls(),
            (std::vector<std::string>{"write-new " + temporary, "sync " + dir.path(),
                                      "rename " + temporary + " " + backup, "sync " + dir.path()}));
}

// Another process that holds the database: it runs `sql` and waits.
class Holder {
 public:
  Holder(const std::string& path, const std::string& sql) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      sqlite3* db = nullptr;
      if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
          sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        ::_exit(1);
      }
      if (::write(ready[1], "x", 1) != 1) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
  }
  ~Holder() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

 private:
  pid_t pid_ = -1;
};

// The lock is taken before the backup: a database another process holds
// leaves the earlier backup as it was.
TEST(MoveTorrentsDbTrackers, ALockedDatabaseLeavesTheBackupFolderAsItWas) {
  struct Case {
    const char* journal_mode;
    const char* sql;
  } cases[] = {
      {"wal", "BEGIN IMMEDIATE"},
      {"delete", "BEGIN; SELECT count(*) FROM torrents"},  // a shared lock
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    TempDir dir;
    MakeDir(dir / "backup");
    MakeTorrentsDb(dir / "torrents.db", Session(), "libtorrent_resume_data", c.journal_mode);
    WriteFile(dir / "backup/torrents.db", "an earlier backup");
    Result<TorrentsDbMove> moved = Status::Error("");
    {
      Holder holder(dir / "torrents.db", c.sql);
      moved = Move(dir / "torrents.db", dir / "backup/torrents.db");
    }
    EXPECT_EQ(moved.status().code(), StatusCode::kNotOpened);
    EXPECT_EQ(ListDir(dir / "backup"), std::vector<std::string>{"torrents.db"});
    EXPECT_EQ(ReadFile(dir / "backup/torrents.db"), "an earlier backup");
    EXPECT_EQ(ReadTorrentsDbRows(dir / "torrents.db"), Session());
  }
}

// A writer that died with changes still in the write-ahead log (or a run
// killed after opening it) leaves the log beside the database: its changes
// are part of the database, are checkpointed first, and move with the rest.
TEST(MoveTorrentsDbTrackers, ALogLeftByADeadWriterIsTakenIn) {
  TempDir dir;
  MakeTorrentsDb(dir / "torrents.db", Session());
  LeaveInLog(dir / "torrents.db", "UPDATE torrents SET libtorrent_resume_data = " +
                                      test::BlobLiteral(Resume("http://t.example/a")) +
                                      " WHERE torrent_id = 'c3'");
  ASSERT_TRUE(Exists(dir / "torrents.db-wal"));

  Result<TorrentsDbMove> moved = Move(dir / "torrents.db", dir / "torrents.db.bak");
  ASSERT_TRUE(moved.ok()) << moved.error_text();
  EXPECT_EQ(moved.value().changed, 4u);
  EXPECT_EQ(ReadTorrentsDbRows(dir / "torrents.db").at("c3"),
            Resume("https://new.example/announce"));
  // The backup, taken after the log was checkpointed, holds the dead writer's
  // change.
  EXPECT_EQ(ReadTorrentsDbRows(dir / "torrents.db.bak").at("c3"), Resume("http://t.example/a"));
}

// A dry run's plan finds what the move then does (the rows, those that
// match, those it writes, those it skips), on the database as its log holds
// it too, and leaves the folder exactly as it was: no write-ahead log, no
// shared-memory index, no time changed.
TEST(PlanTorrentsDbMove, FindsWhatTheMoveDoesAndLeavesTheFolderAsItWas) {
  struct Case {
    const char* journal_mode;
    bool dead_writer;  // c3 names the old tracker only in a killed writer's log
  } cases[] = {{"wal", false}, {"delete", false}, {"wal", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.journal_mode) + (c.dead_writer ? ", a dead writer's log" : ""));
    TempDir dir;
    MakeDir(dir / "data");
    const std::string db = dir / "data/torrents.db";
    std::map<std::string, std::string> rows = Session();
    rows["f6"] = "d8:trac";
    MakeTorrentsDb(db, rows, "libtorrent_resume_data", c.journal_mode);
    if (c.dead_writer) {
      LeaveInLog(db, "UPDATE torrents SET libtorrent_resume_data = " +
                         test::BlobLiteral(Resume("http://t.example/a")) +
                         " WHERE torrent_id = 'c3'");
    }
    const std::string before = test::TreeState(dir / "data");
    Result<TorrentsDbMove> planned = Plan(db);
    ASSERT_TRUE(planned.ok()) << planned.error_text();
    EXPECT_EQ(test::TreeState(dir / "data"), before);

    Result<TorrentsDbMove> moved = Move(db, dir / "torrents.db.bak");
    ASSERT_TRUE(moved.ok()) << moved.error_text();
    EXPECT_EQ(planned.value().rows, moved.value().rows);
    EXPECT_EQ(planned.value().matched, moved.value().matched);
    EXPECT_EQ(planned.value().changed, moved.value().changed);
    EXPECT_EQ(moved.value().changed, c.dead_writer ? 4u : 3u);
    ASSERT_EQ(planned.value().skipped.size(), 1u);
    EXPECT_EQ(planned.value().skipped[0].torrent_id, moved.value().skipped[0].torrent_id);
    EXPECT_EQ(planned.value().skipped[0].error, moved.value().skipped[0].error);

    // Once moved, the plan finds every matching row on the new tracker.
    planned = Plan(db, {"new.example/announce", "https://new.example/announce"});
    ASSERT_TRUE(planned.ok()) << planned.error_text();
    EXPECT_EQ(planned.value().matched, moved.value().matched);
    EXPECT_EQ(planned.value().changed, 0u);
  }
}

// Runs of the program: a row that cannot be read is named and left, a run
// after the change finds the database unchanged and keeps the first backup,
// and a file that is no database is a load failure.
TEST(TorrentsDbRun, RerunIsUnchangedAndKeepsTheFirstBackup) {
  TempDir dir;
  MakeDir(dir / "data");
  MakeTorrentsDb(
      dir / "data/torrents.db",
      {{"a1", Resume("http://t.example/a")}, {"b2", "d8:trac"}, {"c3", "d7:versioni1ee"}});
  const std::string original = ReadFile(dir / "data/torrents.db");
  const std::string skip_line = "skip row of database: data/torrents.db, torrent id: \"b2\", err: ";
  const std::vector<std::string> args = {
      "-s", "data", "-f", "http://t.example/a", "-t", "https://t.example/a"};

  RunOutput first = RunIn(dir, args);
  EXPECT_EQ(first.out, test::BannerText() +
                           test::Echo("http://t.example/a", "https://t.example/a") +
                           test::Summary(1, 1));
  EXPECT_NE(first.err.find(Logged({skip_line}).substr(0, skip_line.size())), std::string::npos)
      << first.err;
  EXPECT_NE(first.err.find("successfully saved file: data/torrents.db\n"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "backup/torrents.db"), original);

  const std::string changed = ReadFile(dir / "data/torrents.db");
  RunOutput again = RunIn(dir, args);
  EXPECT_EQ(again.out, test::BannerText() +
                           test::Echo("http://t.example/a", "https://t.example/a") +
                           test::Summary(1, 0));
  EXPECT_NE(again.err.find("unchanged, already on the new tracker: data/torrents.db\n"),
            std::string::npos)
      << again.err;
  EXPECT_EQ(ReadFile(dir / "backup/torrents.db"), original);
  EXPECT_EQ(ReadFile(dir / "data/torrents.db"), changed);
  EXPECT_EQ(ListDir(dir / "backup"), std::vector<std::string>{"torrents.db"});

  MakeDir(dir / "other");
  WriteFile(dir / "other/torrents.db", "not a database at all, only some text of some length");
  RunOutput other = RunIn(dir, {"-s", "other", "-f", "http://t.example/a", "-t", "x"});
  EXPECT_EQ(other.out,
            test::BannerText() + test::Echo("http://t.example/a", "x") + test::Summary(0, 0));
  EXPECT_EQ(other.err,
            Logged({"failed to parse torrent: other/torrents.db, maybe the torrent is broken."}));
}

}  // namespace
}  // namespace zarvel::torrents_db_test
