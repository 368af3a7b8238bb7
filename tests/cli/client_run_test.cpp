#include "cli/client_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/disk.h"
#include "support/temp_dir.h"

// A namespace of the file's own: a unity build compiles it beside files
// whose helpers have the same names.
namespace zarvel::client_run_test {
namespace {

const std::string kOld = "http://old.example/announce";
const std::string kNew = "https://new.example/announce";

// A client that keeps its torrents' trackers and applies each move; a move
// of a torrent in `lost_answers` is applied but its answer lost, and while
// `down` every call gets no answer.
class FakeClient : public TorrentClient {
 public:
  explicit FakeClient(std::vector<RemoteTorrent> torrents) : torrents_(std::move(torrents)) {}

  Status Connect() override { return Status::Ok(); }
  Result<std::vector<RemoteTorrent>> ListTorrents() override { return torrents_; }
  Status ApplyPlan(const RemoteTorrent& torrent, const TrackerPlan& plan) override {
    if (down) return NoAnswer();
    Find(torrent).trackers = plan.after;
    if (lost_answers.contains(torrent.info_hash)) {
      down = down_after_loss;
      return NoAnswer();
    }
    return Status::Ok();
  }
  Result<std::vector<RemoteTracker>> ReadTrackers(const RemoteTorrent& torrent) override {
    if (down) return NoAnswer();
    return Find(torrent).trackers;
  }

  std::set<std::string> lost_answers;
  bool down_after_loss = false;
  bool down = false;

 private:
  static Status NoAnswer() {
    return Status::Failure(StatusCode::kNoAnswer, "recv: Connection reset by peer");
  }
  RemoteTorrent& Find(const RemoteTorrent& torrent) {
    for (RemoteTorrent& one : torrents_) {
      if (one.info_hash == torrent.info_hash) return one;
    }
    return torrents_.front();
  }
  std::vector<RemoteTorrent> torrents_;
};

std::vector<RemoteTorrent> Torrents(const std::vector<std::string>& hashes) {
  std::vector<RemoteTorrent> torrents;
  torrents.reserve(hashes.size());
  for (const std::string& hash : hashes)
    torrents.push_back({hash, hash, "name-" + hash, {{kOld, 0, true, {}}}});
  return torrents;
}

RunSettings Settings(const std::string& backup_dir) {
  RunSettings settings;
  settings.BackupDir = backup_dir;
  settings.OldTrackerURL = kOld;
  settings.NewTrackerURL = kNew;
  // Another machine: the run cannot look at the session, and does not wait.
  settings.client_url = "transmission://192.0.2.1:9091";
  return settings;
}

// The journal files of `backup_dir`, in name order.
std::vector<std::string> Journals(const std::string& backup_dir) {
  Result<std::vector<std::string>> names = test::Disk().ListDir(backup_dir);
  EXPECT_TRUE(names.ok());
  std::vector<std::string> paths;
  for (const std::string& name : names.value()) paths.push_back(backup_dir + "/" + name);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The outcome lines of the journal at `path`, as "HASH outcome".
std::vector<std::string> Outcomes(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(test::ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    const nlohmann::json object = nlohmann::json::parse(line);
    if (object.contains("outcome"))
      lines.push_back(object["torrent"].get<std::string>() + " " +
                      object["outcome"].get<std::string>());
  }
  return lines;
}

TEST(ClientRun, SettlesAMoveWhoseAnswerNeverCameAtTheNextAnswer) {
  test::TempDir dir;
  FakeClient client(Torrents({"aa", "bb", "cc"}));
  client.lost_answers = {"aa"};
  EXPECT_EQ(RunClientMove(Settings(dir / "backup"), "client", client, test::Disk()), 0);
  const std::vector<std::string> journals = Journals(dir / "backup");
  ASSERT_EQ(journals.size(), 1U);
  EXPECT_EQ(Outcomes(journals[0]),
            (std::vector<std::string>{"aa unknown", "bb moved", "aa settled: moved", "cc moved"}));
}

TEST(ClientRun, LeavesUnknownWhatCannotBeReadBackAndTheNextRunSettlesIt) {
  test::TempDir dir;
  FakeClient client(Torrents({"aa", "bb"}));
  client.lost_answers = {"aa"};
  client.down_after_loss = true;
  EXPECT_EQ(RunClientMove(Settings(dir / "backup"), "client", client, test::Disk()),
            kExitSomeFailed);
  std::vector<std::string> journals = Journals(dir / "backup");
  ASSERT_EQ(journals.size(), 1U);
  EXPECT_EQ(Outcomes(journals[0]), (std::vector<std::string>{"aa unknown", "bb unknown"}));

  // The next run, the client back: aa was applied, bb never was. (The
  // earlier journal is renamed older: both runs fall in the same second.)
  const std::string earlier = dir / "backup/zarvel-journal-20000101T000000Z-1.jsonl";
  ASSERT_TRUE(test::Disk().Rename(journals[0], earlier).ok());
  client.down = false;
  client.lost_answers.clear();
  EXPECT_EQ(RunClientMove(Settings(dir / "backup"), "client", client, test::Disk()), 0);
  journals = Journals(dir / "backup");
  ASSERT_EQ(journals.size(), 2U);
  EXPECT_EQ(Outcomes(journals[1]),
            (std::vector<std::string>{"aa settled: moved", "bb settled: failed", "bb moved"}));
  EXPECT_EQ(Outcomes(earlier), (std::vector<std::string>{"aa unknown", "bb unknown"}));
}

// A part move gives each torrent its own new URLs and keeps each key; its
// journal says it is a part move, so that the next run settles a move whose
// answer was lost by the part, not as a whole URL.
TEST(ClientRun, PartMoveKeepsEachKeyAndItsJournalSettlesByThePart) {
  test::TempDir dir;
  auto torrent = [](const std::string& hash, const std::string& host) {
    return RemoteTorrent{hash,
                         hash,
                         "name-" + hash,
                         {{"https://" + host + "/" + hash + "/announce", 0, true, {}},
                          {"udp://" + host + ":80/" + hash, 1, true, {}},
                          {"https://" + host + "/" + hash + "/announce", 2, true, {}}}};
  };
  FakeClient client(
      {torrent("aa", "old.example"), torrent("bb", "old.example"), torrent("cc", "other.example")});
  client.lost_answers = {"aa"};
  client.down_after_loss = true;
  RunSettings settings = Settings(dir / "backup");
  settings.part = true;
  settings.OldTrackerURL = "old.example";
  settings.NewTrackerURL = "new.example";
  EXPECT_EQ(RunClientMove(settings, "client", client, test::Disk()), kExitSomeFailed);
  std::vector<std::string> journals = Journals(dir / "backup");
  ASSERT_EQ(journals.size(), 1U);
  const std::string text = test::ReadFile(journals[0]);
  EXPECT_EQ(nlohmann::json::parse(text.substr(0, text.find('\n')))["part"], true);

  const std::string earlier = dir / "backup/zarvel-journal-20000101T000000Z-1.jsonl";
  ASSERT_TRUE(test::Disk().Rename(journals[0], earlier).ok());
  client.down = false;
  client.lost_answers.clear();
  EXPECT_EQ(RunClientMove(settings, "client", client, test::Disk()), 0);
  journals = Journals(dir / "backup");
  ASSERT_EQ(journals.size(), 2U);
  EXPECT_EQ(Outcomes(journals[1]),
            (std::vector<std::string>{"aa settled: moved", "bb settled: failed", "bb moved"}));
  Result<std::vector<RemoteTorrent>> listed = client.ListTorrents();
  ASSERT_TRUE(listed.ok());
  // The repeat in tier 2 is gone: the client holds each URL once.
  for (const RemoteTorrent& one : listed.value()) {
    const std::string host = one.info_hash == "cc" ? "other.example" : "new.example";
    EXPECT_EQ(one.trackers.size(), one.info_hash == "cc" ? 3U : 2U) << one.info_hash;
    EXPECT_EQ(one.trackers[0].url, "https://" + host + "/" + one.info_hash + "/announce");
    EXPECT_EQ(one.trackers[1].url, "udp://" + host + ":80/" + one.info_hash);
  }
}

}  // namespace
}  // namespace zarvel::client_run_test
