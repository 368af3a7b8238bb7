// The image of a database and its write-ahead log, against SQLite itself:
// for each log a killed writer can leave, the image holds the very bytes
// that SQLite's checkpoint of a copy writes into the database file.
#include "resume/database_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "e2e/harness.h"
#include "platform/file_handle.h"
#include "support/torrents_db_fixture.h"

namespace zarvel::test {
namespace {

// A page of the default size holds 4096 bytes: a row this large spreads
// over overflow pages, so that a transaction writes several frames.
std::string Resume(const std::string& url, size_t padding = 0) {
  return "d7:paddingi" + std::to_string(padding) + "e8:trackersll" + Str(url) + "ee" + "1:z" +
         Str(std::string(padding, 'z')) + "e";
}

std::string Update(const std::string& id, const std::string& resume) {
  return "UPDATE torrents SET libtorrent_resume_data = " + BlobLiteral(resume) +
         " WHERE torrent_id = '" + id + "';";
}

// The database file as SQLite leaves it once it has taken in the log of a
// copy of it: its checkpoint writes every committed page into the file and
// cuts the file to the committed size.
std::string CheckpointedCopy(const std::string& db, const std::string& scratch) {
  std::filesystem::create_directories(scratch);
  const std::string copy = scratch + "/torrents.db";
  for (const char* suffix : {"", "-wal"}) {
    if (Exists(db + suffix)) {
      std::filesystem::copy_file(db + suffix, copy + suffix,
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  sqlite3* handle = nullptr;
  EXPECT_EQ(sqlite3_open(copy.c_str(), &handle), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(handle, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(handle);
  return ReadFile(copy);
}

Result<DatabaseImage> ImageOf(const std::string& db) {
  const FileHandle file(::open(db.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(file.valid());
  return DatabaseImage::Read(file.get(), db);
}

void Truncate(const std::string& path, off_t size) { ASSERT_EQ(::truncate(path.c_str(), size), 0); }

off_t SizeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_size;
}

void FlipByte(const std::string& path, off_t at) {
  std::string bytes = ReadFile(path);
  ASSERT_LT(static_cast<size_t>(at), bytes.size());
  bytes[static_cast<size_t>(at)] = static_cast<char>(bytes[static_cast<size_t>(at)] ^ 0x5a);
  WriteFile(path, bytes);
}

constexpr off_t kFrame = 24 + 4096;  // a frame of the default page size

TEST(DatabaseImage, HoldsWhatSqliteTakesFromTheLog) {
  const std::string old_url = "http://t.example/a";
  const std::string first = Update("a1", Resume("https://first.example/a", 9000));
  const std::string second = Update("b2", Resume("https://second.example/a", 9000));
  const std::string larger_first = Update("a1", Resume("https://first.example/a", 40000));
  struct Case {
    const char* title;
    std::string log;                               // what the killed writer left
    std::function<void(const std::string&)> tear;  // done to the log after
    bool log_counts = true;                        // the image differs from the bare file
  } cases[] = {
      {"no log", "", nullptr, false},
      {"two commits", first + second, nullptr},
      {"the last frame torn", first + second,
       [](const std::string& log) { Truncate(log, SizeOf(log) - kFrame / 2); }},
      {"the last commit frame missing", first + second,
       [](const std::string& log) { Truncate(log, SizeOf(log) - kFrame); }},
      {"a checksum broken in the last commit", first + second,
       [](const std::string& log) { FlipByte(log, SizeOf(log) - 100); }},
      {"a checksum broken in the first commit", first + second,
       [](const std::string& log) { FlipByte(log, 32 + 24 + 100); }, false},
      {"the header's checksum broken", first + second,
       [](const std::string& log) { FlipByte(log, 12); }, false},
      {"the header alone", first, [](const std::string& log) { Truncate(log, 32); }, false},
      // A checkpoint that restarts the log: the next commit writes over its
      // start with new salts, and the older frames after it do not count.
      {"a restarted log", larger_first + "PRAGMA wal_checkpoint(RESTART);" + second, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    MakeDir(dir / "session");
    const std::string db = dir / "session/torrents.db";
    MakeTorrentsDb(db, {{"a1", Resume(old_url)}, {"b2", Resume(old_url)}, {"c3", "de"}});
    if (!c.log.empty()) LeaveInLog(db, c.log);
    if (c.tear) c.tear(db + "-wal");
    const std::string before = TreeState(dir / "session");

    Result<DatabaseImage> image = ImageOf(db);
    ASSERT_TRUE(image.ok()) << image.error_text();
    const std::string bytes(reinterpret_cast<const char*>(image.value().data()),
                            image.value().size());
    EXPECT_EQ(TreeState(dir / "session"), before);
    EXPECT_EQ(bytes, CheckpointedCopy(db, dir / "sqlite"));
    EXPECT_EQ(bytes != ReadFile(db), c.log_counts);
  }
}

TEST(DatabaseImage, RefusesALogItCannotRead) {
  TempDir dir;
  const std::string db = dir / "torrents.db";
  MakeTorrentsDb(db, {{"a1", "de"}});
  WriteFile(dir / "elsewhere", "");
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (db + "-wal").c_str()), 0);
  EXPECT_FALSE(ImageOf(db).ok());

  // An empty database is an image of no bytes.
  WriteFile(dir / "empty.db", "");
  Result<DatabaseImage> empty = ImageOf(dir / "empty.db");
  ASSERT_TRUE(empty.ok()) << empty.error_text();
  EXPECT_EQ(empty.value().size(), 0u);
  EXPECT_NE(empty.value().data(), nullptr);
}

}  // namespace
}  // namespace zarvel::test
