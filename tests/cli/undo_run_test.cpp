#include "cli/undo_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/client_run.h"
#include "support/disk.h"
#include "support/temp_dir.h"

// A namespace of the file's own: a unity build compiles it beside files
// whose helpers have the same names.
namespace zarvel::undo_run_test {
namespace {

const std::string kOld = "http://old.example/announce";
const std::string kOldTls = "https://old.example/announce";
const std::string kNew = "https://new.example/announce";
const std::string kOther = "udp://other.example:80/announce";
const std::string kClient = "transmission://192.0.2.1:9091";

// A client that keeps its torrents' trackers, applies each move and each
// restore, and counts the calls that reach it.
class FakeClient : public TorrentClient {
 public:
  explicit FakeClient(std::vector<RemoteTorrent> torrents) : torrents_(std::move(torrents)) {}

  Status Connect() override {
    ++connects;
    return Status::Ok();
  }
  Result<std::vector<RemoteTorrent>> ListTorrents() override { return torrents_; }
  Status ApplyPlan(const RemoteTorrent& torrent, const TrackerPlan& plan) override {
    Find(torrent).trackers = plan.after;
    return Status::Ok();
  }
  Result<std::vector<RemoteTracker>> ReadTrackers(const RemoteTorrent& torrent) override {
    return Find(torrent).trackers;
  }
  Status RestoreTrackers(const RemoteTorrent& torrent,
                         const std::vector<RemoteTracker>& recorded) override {
    ++restores;
    if (refused.contains(torrent.info_hash)) return Status::Error("the client refused it");
    if (silent) return Status::Failure(StatusCode::kNoAnswer, "recv: Connection reset by peer");
    Find(torrent).trackers = recorded;
    return Status::Ok();
  }

  RemoteTorrent& Find(const RemoteTorrent& torrent) { return Find(torrent.info_hash); }
  RemoteTorrent& Find(const std::string& hash) {
    return *std::find_if(torrents_.begin(), torrents_.end(),
                         [&](const RemoteTorrent& one) { return one.info_hash == hash; });
  }
  void Drop(const std::string& hash) {
    std::erase_if(torrents_, [&](const RemoteTorrent& one) { return one.info_hash == hash; });
  }

  const std::vector<RemoteTorrent>& torrents() const { return torrents_; }

  int connects = 0;
  int restores = 0;
  std::set<std::string> refused;
  bool silent = false;

 private:
  std::vector<RemoteTorrent> torrents_;
};

RemoteTracker At(const std::string& url, int tier, bool enabled = true) {
  return {url, tier, enabled, {}};
}

// The cases where moving back with the URLs swapped is no undo.
std::vector<RemoteTorrent> Torrents() {
  return {
      {"aa", "aa", "old only", {At(kOld, 0), At(kOther, 1)}},
      {"bb", "bb", "new in a later tier", {At(kOld, 0), At(kNew, 1)}},
      {"cc", "cc", "new in the same tier", {At(kOld, 0), At(kNew, 0)}},
      {"dd", "dd", "old twice", {At(kOld, 0), At(kOldTls, 1)}},
      {"ee",
       "ee",
       "old in two tiers, one disabled",
       {At(kOld, 0), At(kOther, 1), At(kOld, 2, false)}},
      {"ff", "ff", "not on the old tracker", {At(kOther, 0)}},
  };
}

RunSettings MoveSettings(const std::string& backup_dir) {
  RunSettings settings;
  settings.BackupDir = backup_dir;
  settings.OldTrackerURL = kOld;
  settings.NewTrackerURL = kNew;
  settings.client_url = kClient;
  return settings;
}

RunSettings UndoSettings(const std::string& backup_dir, const std::string& journal) {
  RunSettings settings;
  settings.BackupDir = backup_dir;
  settings.client_url = kClient;
  settings.undo_journal = journal;
  return settings;
}

// The journal of `dir` of a move, or of an undo (its name ends in
// "-undo.jsonl"); empty when there is none. Each test makes one of each.
std::string JournalIn(const std::string& dir, bool undo) {
  for (const std::string& name : test::ListDir(dir)) {
    if (name.ends_with("-undo.jsonl") == undo) return dir + "/" + name;
  }
  return {};
}

// Runs the undo; its exit status and its log lines without their stamps.
struct UndoOutput {
  int status;
  std::vector<std::string> lines;
  std::string out;  // the summary
};
UndoOutput RunUndo(const RunSettings& settings, FakeClient& client) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const int status =
      RunClientUndo(settings, kClient, ClientKind::kTransmission, client, test::Disk());
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  UndoOutput output{status, {}, out};
  size_t begin = 0;
  for (size_t end = err.find('\n'); end != std::string::npos; end = err.find('\n', begin)) {
    // "YYYY/MM/DD HH:MM:SS " before each message.
    output.lines.push_back(err.substr(begin + 20, end - begin - 20));
    begin = end + 1;
  }
  return output;
}

std::map<std::string, std::vector<RemoteTracker>> TrackersOf(FakeClient& client) {
  std::map<std::string, std::vector<RemoteTracker>> trackers;
  for (const RemoteTorrent& torrent : client.torrents())
    trackers[torrent.info_hash] = torrent.trackers;
  return trackers;
}

bool Same(const std::map<std::string, std::vector<RemoteTracker>>& a,
          const std::map<std::string, std::vector<RemoteTracker>>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [hash, trackers] : a) {
    const auto other = b.find(hash);
    if (other == b.end() || other->second.size() != trackers.size()) return false;
    for (size_t i = 0; i < trackers.size(); ++i) {
      const RemoteTracker& x = trackers[i];
      const RemoteTracker& y = other->second[i];
      if (x.url != y.url || x.tier != y.tier || x.enabled != y.enabled) return false;
    }
  }
  return true;
}

// A move, then its undo: every torrent as before, one line each.
TEST(ClientUndo, RestoresEveryMovedTorrentExactlyAndAnUndoOfTheUndoMovesAgain) {
  test::TempDir dir;
  FakeClient client(Torrents());
  const auto before = TrackersOf(client);
  ASSERT_EQ(RunClientMove(MoveSettings(dir / "backup"), kClient, client, test::Disk()), 0);
  const auto moved = TrackersOf(client);
  ASSERT_FALSE(Same(before, moved));
  const std::string move_journal = JournalIn(dir / "backup", false);

  UndoOutput undo = RunUndo(UndoSettings(dir / "backup", move_journal), client);
  EXPECT_EQ(undo.status, 0);
  EXPECT_TRUE(Same(TrackersOf(client), before));
  const std::string undo_journal = JournalIn(dir / "backup", true);
  ASSERT_FALSE(undo_journal.empty());
  EXPECT_EQ(undo.lines, (std::vector<std::string>{
                            "journal: " + undo_journal,
                            "successfully restored torrent: old only (aa)",
                            "successfully restored torrent: new in a later tier (bb)",
                            "successfully restored torrent: new in the same tier (cc)",
                            "successfully restored torrent: old twice (dd)",
                            "successfully restored torrent: old in two tiers, one disabled (ee)",
                            "5 restores not yet shown as saved by Transmission (it runs on "
                            "another machine, whose session zarvel cannot read): Transmission "
                            "writes a change to its session at once: stop it cleanly rather than "
                            "kill it, to be sure",
                        }));

  // Twice: nothing left to restore, nothing sent, no journal.
  client.restores = 0;
  undo = RunUndo(UndoSettings(dir / "backup", move_journal), client);
  EXPECT_EQ(undo.status, 0);
  EXPECT_EQ(client.restores, 0);
  EXPECT_EQ(undo.lines.size(), 5U);
  EXPECT_EQ(undo.lines[0], "unchanged, already as before the move: old only (aa)");
  EXPECT_EQ(test::ListDir(dir / "backup").size(), 2U);

  // The undo's own journal undoes the undo: the move's lists again.
  undo = RunUndo(UndoSettings(dir / "backup2", undo_journal), client);
  EXPECT_EQ(undo.status, 0);
  EXPECT_TRUE(Same(TrackersOf(client), moved));
}

// A part move's journal says so: the undo finds each torrent as the part
// move left it, with its own key, and puts it back.
TEST(ClientUndo, RestoresAPartMove) {
  test::TempDir dir;
  FakeClient client({
      {"aa", "aa", "key one", {At("https://old.example/K1/announce", 0), At(kOther, 1)}},
      {"bb", "bb", "key two", {At("http://old.example/K2/announce", 0)}},
  });
  const auto before = TrackersOf(client);
  RunSettings move = MoveSettings(dir / "backup");
  move.OldTrackerURL = "old.example";
  move.NewTrackerURL = "new.example";
  move.part = true;
  ASSERT_EQ(RunClientMove(move, kClient, client, test::Disk()), 0);
  ASSERT_EQ(client.Find("bb").trackers.at(0).url, "http://new.example/K2/announce");

  const UndoOutput undo =
      RunUndo(UndoSettings(dir / "backup", JournalIn(dir / "backup", false)), client);
  EXPECT_EQ(undo.status, 0);
  EXPECT_TRUE(Same(TrackersOf(client), before));
  EXPECT_EQ(std::count_if(undo.lines.begin(), undo.lines.end(),
                          [](const std::string& line) {
                            return line.starts_with("successfully restored torrent: ");
                          }),
            2);
}

TEST(ClientUndo, LeavesWhatChangedSinceOrIsGoneAndSaysSoInADryRunToo) {
  test::TempDir dir;
  FakeClient client(Torrents());
  ASSERT_EQ(RunClientMove(MoveSettings(dir / "backup"), kClient, client, test::Disk()), 0);
  const std::string journal = JournalIn(dir / "backup", false);
  client.Find("bb").trackers.push_back(At("http://by-hand.example/a", 3));
  client.Drop("cc");
  const auto before_undo = TrackersOf(client);

  RunSettings dry = UndoSettings(dir / "backup", journal);
  dry.dry_run = true;
  UndoOutput undo = RunUndo(dry, client);
  EXPECT_EQ(undo.status, 0);
  EXPECT_EQ(client.restores, 0);
  EXPECT_TRUE(Same(TrackersOf(client), before_undo));
  EXPECT_EQ(JournalIn(dir / "backup", true), "");
  EXPECT_EQ(undo.lines, (std::vector<std::string>{
                            "would restore torrent: old only (aa)",
                            "skip, changed since the move: new in a later tier (bb)",
                            "skip, not in the client: new in the same tier (cc)",
                            "would restore torrent: old twice (dd)",
                            "would restore torrent: old in two tiers, one disabled (ee)",
                        }));
  EXPECT_EQ(undo.out, "Summary: \n\t Files Matched: 4\n\t Files Changed: 3\n");

  client.refused = {"dd"};
  undo = RunUndo(UndoSettings(dir / "backup", journal), client);
  EXPECT_EQ(undo.status, kExitSomeFailed);
  EXPECT_EQ(undo.lines[4], "failed to restore torrent: old twice (dd), err: the client refused it");
  EXPECT_EQ(undo.out, "Summary: \n\t Files Matched: 4\n\t Files Changed: 2\n");
  EXPECT_TRUE(Same(TrackersOf(client), [&] {
    auto expected = before_undo;
    for (const char* restored : {"aa", "ee"}) expected[restored] = TrackersOf(client)[restored];
    return expected;
  }()));
}

// A moving run killed after its list and one outcome: the torrents without
// an outcome line are restored as the moved one is; a failed move is not
// looked at.
TEST(ClientUndo, RestoresFromTheJournalOfAKilledRun) {
  test::TempDir dir;
  FakeClient client(Torrents());
  const auto before = TrackersOf(client);
  ASSERT_EQ(RunClientMove(MoveSettings(dir / "backup"), kClient, client, test::Disk()), 0);
  const std::string text = test::ReadFile(JournalIn(dir / "backup", false));
  std::string killed = text.substr(0, text.find("{\"torrent\":\"aa\",\"outcome\""));
  killed += R"({"torrent":"bb","outcome":"moved"})"
            "\n"
            R"({"torrent":"ee","outcome":"failed"})"
            "\n"
            R"({"torrent":"cc","out)";
  test::WriteFile(dir / "killed.jsonl", killed);
  const UndoOutput undo = RunUndo(UndoSettings(dir / "backup", dir / "killed.jsonl"), client);
  EXPECT_EQ(undo.status, 0);
  auto expected = before;
  expected["ee"] = TrackersOf(client)["ee"];
  EXPECT_TRUE(Same(TrackersOf(client), expected));
  ASSERT_EQ(undo.lines.size(), 6U);
  EXPECT_TRUE(undo.lines.back().starts_with("4 restores not yet shown as saved by Transmission"));
  // Matched: every torrent of the journal the client holds, the failed one too.
  EXPECT_EQ(undo.out, "Summary: \n\t Files Matched: 5\n\t Files Changed: 4\n");
}

TEST(ClientUndo, EndsWhenTheClientStopsAnswering) {
  test::TempDir dir;
  FakeClient client(Torrents());
  ASSERT_EQ(RunClientMove(MoveSettings(dir / "backup"), kClient, client, test::Disk()), 0);
  client.silent = true;
  const UndoOutput undo =
      RunUndo(UndoSettings(dir / "backup", JournalIn(dir / "backup", false)), client);
  EXPECT_EQ(undo.status, kExitUnreachable);
  EXPECT_EQ(client.restores, 3);
  ASSERT_EQ(undo.lines.size(), 5U);
  EXPECT_EQ(undo.lines[4],
            "the client stopped answering after 0 restores: recv: Connection reset by peer");
}

TEST(ClientUndo, RefusesABadJournalBeforeAnythingIsSent) {
  test::TempDir dir;
  FakeClient client(Torrents());
  ASSERT_EQ(RunClientMove(MoveSettings(dir / "backup"), kClient, client, test::Disk()), 0);
  std::string text = test::ReadFile(JournalIn(dir / "backup", false));
  std::string foreign = text;
  ASSERT_NE(foreign.find(kClient), std::string::npos);
  foreign.replace(foreign.find(kClient), kClient.size(), "deluge://h:58846");
  std::string cut = text.substr(0, text.find('\n') + 10);
  const struct {
    const char* name;
    std::string text;
    std::string line;
  } cases[] = {
      {"another client's", foreign, "the journal records a run on Deluge, not on Transmission"},
      {"cut in its list", cut, "the journal's list of torrents is cut short: 0 of 5 torrents read"},
      {"a torrent", "d8:announce", "not a zarvel journal"},
  };
  int n = 0;
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    const std::string path = dir / ("bad" + std::to_string(++n));
    test::WriteFile(path, one.text);
    const UndoOutput undo = RunUndo(UndoSettings(dir / "backup", path), client);
    EXPECT_EQ(undo.status, 1);
    EXPECT_EQ(undo.lines, (std::vector<std::string>{"failed to read the journal " + path +
                                                    ", nothing was sent, err: " + one.line}));
  }
  const UndoOutput missing = RunUndo(UndoSettings(dir / "backup", dir / "none.jsonl"), client);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(client.connects, 1);  // the move's
}

}  // namespace
}  // namespace zarvel::undo_run_test
