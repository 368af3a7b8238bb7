// Deluge's call sequence replayed through the client's message seam: the
// version before any password, the login, the calls the daemon has, the
// listing (the session's ids, then their names and trackers in batches),
// each move in one core.set_torrent_trackers and its read-back, an event
// before every answer passed over. The fake daemon keeps the torrents'
// trackers as deluged does (a list of url and tier a torrent); a table of
// failing answers follows.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli/client_run.h"
#include "remote/clients/deluge_client.h"
#include "remote/wire/rencode.h"
#include "support/replayed_run.h"

// A namespace of the file's own: a unity build compiles it beside files
// whose helpers have the same names.
namespace zarvel::deluge_replay_test {
namespace {

using test::CountIn;
using test::kReplayNew;
using test::kReplayOld;

const std::string kOther = "udp://other.example:6969/announce";

struct DaemonState {
  std::map<std::string, std::vector<std::pair<std::string, int64_t>>> trackers;  // by id
  std::vector<std::string> methods;  // every call, in order
  // A call answered by an error of this type, and one whose answer is lost
  // after it was made, each once.
  std::string failing_method;
  std::string lost_method;
  bool reads_nothing = false;  // core.get_torrent_status answers {}
};

RencodeValue Text(std::string_view text) { return RencodeValue::Bytes(text); }

RencodeValue TrackerList(const std::vector<std::pair<std::string, int64_t>>& trackers) {
  std::vector<RencodeValue> list;
  list.reserve(trackers.size());
  for (const auto& [url, tier] : trackers)
    list.push_back(
        RencodeValue::Dict({Text("url"), Text(url), Text("tier"), RencodeValue::Int(tier)}));
  return RencodeValue::List(std::move(list));
}

// Answers as deluged 2.0 does (deluge/core/rpcserver.py, core/core.py).
class ReplayedDaemon final : public DelugeMessages {
 public:
  explicit ReplayedDaemon(DaemonState& state) : state_(state) {}

  Status SendMessage(std::string_view message, const Deadline& /*deadline*/) override {
    Result<RencodeValue> decoded = DecodeRencode(message);
    if (!decoded.ok()) return decoded.status();
    const RencodeValue& call = decoded.value().items[0];
    const int64_t id = call.items[0].integer;
    const std::string method = call.items[1].bytes;
    state_.methods.push_back(method);
    // An event before every answer (RPC_EVENT), as a busy daemon sends them.
    replies_.push_back(RencodeValue::List(
        {RencodeValue::Int(3), Text("TorrentStateChangedEvent"), RencodeValue::List({})}));
    if (method == state_.failing_method) {
      state_.failing_method.clear();
      replies_.push_back(RencodeValue::List(
          {RencodeValue::Int(2), RencodeValue::Int(id), Text("InvalidTorrentError"),
           RencodeValue::List({Text("torrent_id not in session")}), RencodeValue::Dict({}),
           Text("")}));
      return Status::Ok();
    }
    RencodeValue value = Answer(method, call.items[2].items);
    if (method == state_.lost_method) {
      state_.lost_method.clear();
      replies_.clear();
      lost_ = true;
      return Status::Ok();
    }
    replies_.push_back(RencodeValue::List({RencodeValue::Int(1), RencodeValue::Int(id), value}));
    return Status::Ok();
  }

  Result<std::string> ReceiveMessage(const Deadline& deadline) override {
    if (lost_ || replies_.empty()) {
      lost_ = false;
      return deadline.Failure("waiting for the answer");
    }
    RencodeValue next = std::move(replies_.front());
    replies_.erase(replies_.begin());
    return EncodeRencode(next);
  }

 private:
  RencodeValue Answer(const std::string& method, const std::vector<RencodeValue>& args) {
    if (method == "daemon.info") return Text("2.0.5");
    if (method == "daemon.login") return RencodeValue::Int(10);
    if (method == "daemon.get_method_list") {
      return RencodeValue::List({Text("core.get_session_state"), Text("core.get_torrents_status"),
                                 Text("core.get_torrent_status"),
                                 Text("core.set_torrent_trackers")});
    }
    if (method == "core.get_session_state") {
      std::vector<RencodeValue> ids;
      for (const auto& [id, trackers] : state_.trackers) ids.push_back(Text(id));
      return RencodeValue::List(std::move(ids));
    }
    if (method == "core.get_torrents_status") {
      std::vector<RencodeValue> torrents;
      for (const RencodeValue& id : args[0].Find("id")->items) {
        torrents.push_back(id);
        torrents.push_back(
            RencodeValue::Dict({Text("name"), Text("t-" + id.bytes.substr(0, 4)), Text("trackers"),
                                TrackerList(state_.trackers[id.bytes])}));
      }
      return RencodeValue::Dict(std::move(torrents));
    }
    if (method == "core.set_torrent_trackers") {
      // set_trackers(): the list as given, each URL with its tier.
      std::vector<std::pair<std::string, int64_t>>& trackers = state_.trackers[args[0].bytes];
      trackers.clear();
      for (const RencodeValue& tracker : args[1].items)
        trackers.emplace_back(tracker.Find("url")->bytes, tracker.Find("tier")->integer);
      return RencodeValue::None();
    }
    if (method == "core.get_torrent_status") {
      if (state_.reads_nothing) return RencodeValue::Dict({});
      return RencodeValue::Dict({Text("trackers"), TrackerList(state_.trackers[args[0].bytes])});
    }
    return RencodeValue::None();
  }

  DaemonState& state_;
  std::vector<RencodeValue> replies_;
  bool lost_ = false;
};

const std::string kIdA = std::string(40, 'a');  // the old tracker alone
const std::string kIdB = std::string(40, 'b');  // the old one beside another
const std::string kIdC = std::string(40, 'c');  // another tracker only

test::ReplayedRun RunMove(DaemonState& state) {
  state.trackers[kIdA] = {{kReplayOld, 0}};
  state.trackers[kIdB] = {{kOther, 0}, {kReplayOld, 1}};
  state.trackers[kIdC] = {{kOther, 0}};
  ClientAddress address;
  address.kind = ClientKind::kDeluge;
  address.transport = Transport::kDelugeTls;
  address.host = "deluge.invalid";
  address.port = 58846;
  address.user = "mover";
  address.password = "pw";
  DelugeClient client(
      address, DelugeTrust{}, CallLimits{}, [&state]() -> Result<std::unique_ptr<DelugeMessages>> {
        return std::unique_ptr<DelugeMessages>(std::make_unique<ReplayedDaemon>(state));
      });
  return test::RunReplayedMove(client);
}

TEST(DelugeReplay, MovesEachTorrentInOneCallAndReadsItBack) {
  DaemonState state;
  const test::ReplayedRun run = RunMove(state);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> expected = {"daemon.info",
                                             "daemon.login",
                                             "daemon.get_method_list",
                                             "core.get_session_state",
                                             "core.get_torrents_status",
                                             "core.set_torrent_trackers",
                                             "core.get_torrent_status",
                                             "core.set_torrent_trackers",
                                             "core.get_torrent_status"};
  EXPECT_EQ(state.methods, expected);
  using Trackers = std::vector<std::pair<std::string, int64_t>>;
  EXPECT_EQ(state.trackers[kIdA], (Trackers{{kReplayNew, 0}}));
  EXPECT_EQ(state.trackers[kIdB], (Trackers{{kOther, 0}, {kReplayNew, 1}}));
  EXPECT_EQ(state.trackers[kIdC], (Trackers{{kOther, 0}}));
  EXPECT_EQ(CountIn(run.err, "successfully moved torrent"), 2) << run.err;
}

TEST(DelugeReplay, FailingAnswers) {
  const struct {
    const char* name;
    std::string failing;
    std::string lost;
    bool reads_nothing;
    int status;
    std::string line;
    int moved;  // torrents on the new tracker at the end
  } cases[] = {
      {"set_torrent_trackers refused", "core.set_torrent_trackers", "", false, kExitSomeFailed,
       "Deluge refused core.set_torrent_trackers: InvalidTorrentError", 1},
      {"the listing refused", "core.get_torrents_status", "", false, kExitNotTheClient,
       "failed to list the torrents of client", 0},
      {"a torrent gone before its read-back", "", "", true, kExitSomeFailed,
       "the torrent is no longer in Deluge", 2},
      // Made, its answer lost: unknown, then settled by the next read-back.
      {"a set_torrent_trackers answer lost", "", "core.set_torrent_trackers", false, 0,
       "settled: moved torrent: t-aaaa", 2},
  };
  for (const auto& c : cases) {
    DaemonState state;
    state.failing_method = c.failing;
    state.lost_method = c.lost;
    state.reads_nothing = c.reads_nothing;
    const test::ReplayedRun run = RunMove(state);
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
    EXPECT_NE(run.err.find(c.line), std::string::npos) << c.name << "\n" << run.err;
    int moved = 0;
    for (const auto& [id, trackers] : state.trackers) {
      for (const auto& [url, tier] : trackers) moved += url == kReplayNew ? 1 : 0;
    }
    EXPECT_EQ(moved, c.moved) << c.name;
  }
}

}  // namespace
}  // namespace zarvel::deluge_replay_test
