// Transmission's call sequence replayed through the client's HTTP seam: the
// 409 that hands out the session id, the moves by trackerList, the read
// back, and a daemon that stops answering in the middle of a run, which the
// run gives up on after three moves. The fake daemon keeps the torrents'
// trackers and applies each torrent-set, as RPC 17 does.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/client_run.h"
#include "remote/clients/transmission_client.h"
#include "support/temp_dir.h"

// A namespace of the file's own: a unity build compiles it beside files
// whose helpers have the same names.
namespace zarvel::transmission_replay_test {
namespace {

using Json = nlohmann::json;

const std::string kOld = "http://old.example/announce";
const std::string kNew = "http://new.example/announce";
const std::string kSessionId = "replayed-session";

struct DaemonState {
  std::map<int64_t, std::vector<std::string>> trackers;  // by torrent id
  int answered_sets = 0;
  int sets_before_silence = 1'000'000;  // then no call gets an answer
  int unanswered = 0;
  int without_session_id = 0;
};

HttpResponse Answer(long status, Json arguments) {  // NOLINT(google-runtime-int)
  HttpResponse response;
  response.status = status;
  response.body = Json{{"arguments", std::move(arguments)}, {"result", "success"}}.dump();
  return response;
}

// Answers as transmission-daemon 4.0.6 (RPC 17) does, in the legacy form.
class FakeDaemon final : public HttpTransport {
 public:
  explicit FakeDaemon(DaemonState& state) : state_(state) {}

  Result<HttpResponse> Send(const HttpRequest& request) override {
    if (state_.answered_sets >= state_.sets_before_silence) {
      ++state_.unanswered;
      return Status::Failure(StatusCode::kNoAnswer,
                             "waiting for the answer: no answer within 30 s");
    }
    // rpc-server.cc: a request without the current session id gets 409.
    if (request.headers.empty() ||
        request.headers[0] != "X-Transmission-Session-Id: " + kSessionId) {
      ++state_.without_session_id;
      HttpResponse conflict;
      conflict.status = 409;
      conflict.headers = {{"x-transmission-session-id", kSessionId}};
      return conflict;
    }
    const Json call = Json::parse(request.body);
    const std::string method = call["method"];
    const Json& arguments = call["arguments"];
    if (method == "session-get") return Answer(200, {{"rpc-version", 17}, {"version", "4.0.6"}});
    if (method == "torrent-get") return Answer(200, {{"torrents", Torrents(arguments)}});
    if (method == "torrent-set") {
      // torrent-set's trackerList: one URL a line, tiers apart by empty lines.
      std::vector<std::string>& trackers = state_.trackers[arguments["ids"][0].get<int64_t>()];
      trackers.clear();
      const std::string list = arguments["trackerList"];
      for (size_t start = 0; start < list.size();) {
        const size_t end = std::min(list.find('\n', start), list.size());
        if (end > start) trackers.push_back(list.substr(start, end - start));
        start = end + 1;
      }
      ++state_.answered_sets;
      return Answer(200, Json::object());
    }
    return Answer(200, Json::object());
  }

 private:
  Json Torrents(const Json& arguments) const {
    Json list = Json::array();
    for (const auto& [id, urls] : state_.trackers) {
      if (arguments.contains("ids") && arguments["ids"][0].get<int64_t>() != id) continue;
      Json trackers = Json::array();
      for (size_t i = 0; i < urls.size(); ++i)
        trackers.push_back({{"announce", urls[i]}, {"id", i}, {"tier", 0}});
      list.push_back({{"id", id},
                      {"hashString", std::string(39, '0') + static_cast<char>('a' + id)},
                      {"name", "t" + std::to_string(id)},
                      {"trackers", trackers}});
    }
    return list;
  }

  DaemonState& state_;
};

int CountIn(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(TransmissionReplay, MovesUntilTheDaemonStopsAnswering) {
  const struct {
    const char* name;
    int sets_before_silence;
    int status;
    int applied;     // torrents the daemon holds on the new tracker
    int confirmed;   // moves read back
    int unanswered;  // calls sent after the daemon went silent
  } cases[] = {
      {"answers throughout", 1'000'000, 0, 6, 6, 0},
      // The second move is applied, its read-back gets no answer: unknown.
      {"silent after two torrent-sets", 2, kExitUnreachable, 2, 1, 3},
  };
  for (const auto& c : cases) {
    DaemonState state;
    state.sets_before_silence = c.sets_before_silence;
    for (int64_t id = 0; id < 6; ++id) state.trackers[id] = {kOld};
    ClientAddress address;
    address.kind = ClientKind::kTransmission;
    address.host = "127.0.0.1";
    address.port = 9091;
    address.path = "/transmission/rpc";
    std::unique_ptr<TorrentClient> client =
        MakeTransmissionClient(address, std::make_unique<FakeDaemon>(state));
    test::TempDir dir;
    RunSettings settings;
    settings.OldTrackerURL = kOld;
    settings.NewTrackerURL = kNew;
    settings.BackupDir = dir / "backup";
    PosixFileSystem fs;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int status = RunClientMove(settings, "transmission://127.0.0.1:9091", *client, fs);
    (void)testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status) << c.name << "\n" << err;
    EXPECT_EQ(state.without_session_id, 1) << c.name << ": only the first request lacks the id";
    EXPECT_EQ(state.unanswered, c.unanswered) << c.name;
    int on_new = 0;
    for (const auto& [id, urls] : state.trackers) {
      if (urls == std::vector<std::string>{kNew}) ++on_new;
    }
    EXPECT_EQ(on_new, c.applied) << c.name;
    EXPECT_EQ(CountIn(err, "successfully moved torrent"), c.confirmed) << c.name << "\n" << err;
    EXPECT_EQ(CountIn(err, "the client stopped answering after 1 move: waiting for the answer"),
              c.status == 0 ? 0 : 1)
        << c.name << "\n"
        << err;
  }
}

}  // namespace
}  // namespace zarvel::transmission_replay_test
