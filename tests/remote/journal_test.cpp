#include "remote/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace zarvel {
namespace {

using test::ReadFile;
using test::TempDir;

std::vector<nlohmann::json> ReadLines(const std::string& path) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(ReadFile(path));
  std::string line;
  while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line, nullptr, false));
  return lines;
}

TEST(Journal, RecordsTheTrackersBeforeAndEachOutcome) {
  TempDir dir;
  RemoteTorrent torrent{
      "7", "aa11", "name \xFF", {{"http://old/a", 0, true, {}}, {"http://x", 1, false, {}}}};
  Result<Journal> journal = Journal::Start(
      dir.path(), {"qbittorrent://u:***@h", "http://old/a", "http://new/a", 0}, {&torrent});
  ASSERT_TRUE(journal.ok()) << journal.error_text();
  ASSERT_TRUE(journal.value().Record(torrent, "failed", "HTTP 409").ok());
  ASSERT_TRUE(journal.value().Sync().ok());

  struct stat info {};
  ASSERT_EQ(::stat(journal.value().path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);  // tracker URLs hold passkeys
  const std::vector<nlohmann::json> lines = ReadLines(journal.value().path());
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0]["client"], "qbittorrent://u:***@h");
  EXPECT_EQ(lines[0]["started"], "1970-01-01T00:00:00Z");
  EXPECT_EQ(lines[1]["torrent"], "aa11");
  EXPECT_EQ(lines[1]["before"][1]["tier"], 1);
  EXPECT_EQ(lines[1]["before"][1]["enabled"], false);
  EXPECT_EQ(lines[2]["outcome"], "failed");
  EXPECT_EQ(lines[2]["error"], "HTTP 409");
}

TEST(Journal, FailsWhenTheFolderIsMissing) {
  TempDir dir;
  Result<Journal> journal = Journal::Start(dir.path() + "/missing", {}, {});
  ASSERT_FALSE(journal.ok());
  EXPECT_NE(journal.error_text().find("missing"), std::string::npos);
}

}  // namespace
}  // namespace zarvel
