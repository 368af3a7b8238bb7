// The client run's rule for a client that stops answering: three moves in a
// row without an answer end the run with one line, the rest journaled as
// not tried, status 4; fewer are each told once the client answers again.
// An interrupted move is "unknown". A fake client plays each case.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "cli/client_run.h"
#include "platform/interrupt.h"
#include "support/temp_dir.h"

// A namespace of the file's own: a unity build compiles it beside files
// whose helpers have the same names.
namespace zarvel::client_run_stall_test {
namespace {

using test::TempDir;

const std::string kOld = "http://old.example/announce";
const std::string kNew = "http://new.example/announce";

// A client of eight torrents on the old tracker whose moves fail as
// `failures` says (kOk for a move that works), counting the moves tried.
class FakeClient final : public TorrentClient {
 public:
  explicit FakeClient(std::vector<StatusCode> failures) : failures_(std::move(failures)) {
    for (size_t i = 0; i < failures_.size(); ++i) {
      const std::string hash = std::string(39, '0') + static_cast<char>('a' + i);
      torrents_.push_back({hash, hash, "t" + std::to_string(i), {{kOld, 0, true, {}}}});
    }
  }
  Status Connect() override { return Status::Ok(); }
  Result<std::vector<RemoteTorrent>> ListTorrents() override { return torrents_; }
  Status ApplyPlan(const RemoteTorrent& torrent, const TrackerPlan& /*plan*/) override {
    ++tried;
    const StatusCode code = failures_[Index(torrent)];
    if (code == StatusCode::kOk) return Status::Ok();
    if (code == StatusCode::kAbandoned) raise(SIGTERM);
    return Status::Failure(code, "no answer in time");
  }
  Result<std::vector<RemoteTracker>> ReadTrackers(const RemoteTorrent& /*torrent*/) override {
    return std::vector<RemoteTracker>{{kNew, 0, true, {}}};
  }

  int tried = 0;

 private:
  static size_t Index(const RemoteTorrent& torrent) {
    return static_cast<size_t>(torrent.name[1] - '0');
  }
  std::vector<StatusCode> failures_;
  std::vector<RemoteTorrent> torrents_;
};

int CountIn(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

constexpr StatusCode kOk = StatusCode::kOk;
constexpr StatusCode kNone = StatusCode::kNoAnswer;
constexpr StatusCode kRefused = StatusCode::kUnreachable;

TEST(ClientRunStall, GivesUpOnAClientThatStopsAnswering) {
  const struct {
    const char* name;
    std::vector<StatusCode> failures;
    int status;
    int tried;
    int stop_lines;                                    // "the client stopped answering"
    int torrent_lines;                                 // lines of moves that got no answer
    std::string stop;                                  // what the stop line says
    std::vector<std::pair<std::string, int>> journal;  // outcome, count
  } cases[] = {
      {"frozen after two moves",
       {kOk, kOk, kNone, kNone, kNone, kOk, kOk, kOk},
       kExitUnreachable,
       5,
       1,
       0,
       "after 2 moves: no answer in time",
       {{"moved", 2}, {"unknown", 3}, {"not tried", 3}}},
      {"gone at once",
       {kRefused, kRefused, kRefused, kOk, kOk, kOk, kOk, kOk},
       kExitUnreachable,
       3,
       1,
       0,
       "after 0 moves: ",
       {{"failed", 3}, {"not tried", 5}}},
      {"two misses, then answers again",
       {kOk, kNone, kRefused, kOk, kOk, kOk, kOk, kOk},
       kExitSomeFailed,
       8,
       0,
       2,
       "",
       {{"moved", 6}, {"unknown", 1}, {"failed", 1}, {"not tried", 0}}},
      // Each move that got no answer is read back at the next answer, or
      // at the end: the client had applied them all.
      {"misses apart",
       {kNone, kNone, kOk, kNone, kNone, kOk, kNone, kNone},
       0,
       8,
       0,
       6,
       "",
       {{"moved", 2}, {"unknown", 6}, {"settled: moved", 6}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    RunSettings settings;
    settings.OldTrackerURL = kOld;
    settings.NewTrackerURL = kNew;
    settings.BackupDir = dir / "backup";
    FakeClient client(c.failures);
    PosixFileSystem fs;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int status = RunClientMove(settings, "fake://", client, fs);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status) << c.name << "\n" << err;
    EXPECT_EQ(client.tried, c.tried) << c.name;
    EXPECT_EQ(CountIn(err, "the client stopped answering"), c.stop_lines) << c.name << "\n" << err;
    if (!c.stop.empty()) {
      EXPECT_EQ(CountIn(err, "the client stopped answering " + c.stop), 1) << c.name << "\n" << err;
    }
    EXPECT_EQ(
        CountIn(err, "unknown outcome of moving torrent") + CountIn(err, "failed to move torrent"),
        c.torrent_lines)
        << c.name << "\n"
        << err;
    EXPECT_EQ(CountIn(out, "Files Matched: " + std::to_string(c.tried)), 1) << c.name << "\n"
                                                                            << out;
    const std::vector<std::string> journals = test::ListDir(dir / "backup");
    ASSERT_EQ(journals.size(), 1U) << c.name;
    const std::string journal = test::ReadFile(dir / "backup" + "/" + journals[0]);
    for (const auto& [outcome, count] : c.journal) {
      EXPECT_EQ(CountIn(journal, "\"outcome\":\"" + outcome + "\""), count)
          << c.name << ": " << outcome << "\n"
          << journal;
    }
  }
}

TEST(ClientRunStall, AnAbandonedMoveIsUnknownAndEndsTheRun) {
  TempDir dir;
  RunSettings settings;
  settings.OldTrackerURL = kOld;
  settings.NewTrackerURL = kNew;
  settings.BackupDir = dir / "backup";
  FakeClient client({kOk, StatusCode::kAbandoned, kOk, kOk, kOk, kOk, kOk, kOk});
  PosixFileSystem fs;
  CatchInterrupts();
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const int status = RunClientMove(settings, "fake://", client, fs);
  (void)testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ForgetInterrupt();
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_EQ(client.tried, 2);
  EXPECT_EQ(CountIn(err, "unknown outcome of moving torrent: t1 ("), 1) << err;
  EXPECT_EQ(CountIn(err, "interrupted by SIGTERM"), 1) << err;
  const std::vector<std::string> journals = test::ListDir(dir / "backup");
  ASSERT_EQ(journals.size(), 1U);
  const std::string journal = test::ReadFile(dir / "backup" + "/" + journals[0]);
  EXPECT_EQ(CountIn(journal, "\"outcome\":\"unknown\""), 1) << journal;
}

}  // namespace
}  // namespace zarvel::client_run_stall_test
