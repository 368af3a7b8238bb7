// qBittorrent's call sequence replayed through the client's HTTP seam: the
// login, both versions, the listing (one torrents/trackers a torrent before
// Web API 2.11.4, with DHT, PeX and LSD among the trackers; includeTrackers
// from it), editTracker and removeTrackers, each move read back, and the
// logout. The fake Web UI keeps the torrents' trackers and applies each
// call as qBittorrent does; a table of hostile answers follows.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/client_run.h"
#include "remote/clients/qbittorrent_client.h"
#include "support/replayed_run.h"

// A namespace of the file's own: a unity build compiles it beside files
// whose helpers have the same names.
namespace zarvel::qbittorrent_replay_test {
namespace {

using Json = nlohmann::json;
using test::CountIn;
using test::kReplayNew;
using test::kReplayOld;

const std::string kOldHttps = "https://" + kReplayOld.substr(7);
const std::string kOther = "udp://other.example:6969/announce";

struct Tracker {
  std::string url;
  int tier = 0;
  int status = 1;  // not contacted yet; 0 is "disabled"
};

struct WebUiState {
  std::string web_api = "2.8.19";  // qBittorrent 4.5.2, Debian 12's
  std::string program = "v4.5.2";
  std::map<std::string, std::vector<Tracker>> torrents;  // by hash
  std::vector<std::string> calls;                        // "auth/login", …
  // A hostile or failing answer in place of the real one: by call, for
  // each time it is made (empty: the real answer).
  std::function<std::optional<Result<HttpResponse>>(const std::string& call)> instead;
  // editTracker adds the new URL and leaves the old one listed, disabled.
  bool keeps_old_disabled = false;
  // Calls whose answer is lost after the call was made, once each.
  std::vector<std::string> lost_answers;
};

HttpResponse Text(std::string body, long status = 200) {  // NOLINT(google-runtime-int)
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The fields of a form body or a query, decoded.
std::map<std::string, std::string> ReadForm(std::string_view form) {
  std::map<std::string, std::string> fields;
  while (!form.empty()) {
    const std::string_view pair = form.substr(0, form.find('&'));
    form.remove_prefix(std::min(form.size(), pair.size() + 1));
    const size_t equals = pair.find('=');
    fields[PercentDecode(pair.substr(0, equals))] =
        equals == std::string_view::npos ? "" : PercentDecode(pair.substr(equals + 1));
  }
  return fields;
}

// Answers as qBittorrent's Web UI does (src/webui/api/*controller.cpp).
class FakeWebUi final : public HttpTransport {
 public:
  explicit FakeWebUi(WebUiState& state) : state_(state) {}

  Result<HttpResponse> Send(const HttpRequest& request) override {
    const std::string path = request.url.substr(request.url.find("/api/v2/") + 8);
    const std::string call = path.substr(0, path.find('?'));
    state_.calls.push_back(call);
    if (state_.instead) {
      if (std::optional<Result<HttpResponse>> answer = state_.instead(call)) return *answer;
    }
    const std::string query = path.size() > call.size() ? path.substr(call.size() + 1) : "";
    HttpResponse answer = Answer(call, ReadForm(request.post ? request.body : query));
    if (request.body_filter) {
      // As HttpSession hands the body over: in pieces, as they come.
      std::string filtered;
      for (size_t at = 0; at < answer.body.size(); at += 5)
        request.body_filter(std::string_view{answer.body}.substr(at, 5), filtered);
      answer.body = std::move(filtered);
    }
    if (std::erase(state_.lost_answers, call) > 0)
      return Status::Failure(StatusCode::kNoAnswer,
                             "waiting for the answer: no answer within 30 s");
    return answer;
  }

 private:
  HttpResponse Answer(const std::string& call, std::map<std::string, std::string> form) {
    if (call == "auth/login") {
      return Text(form["username"] == "admin" && form["password"] == "pw" ? "Ok." : "Fails.");
    }
    if (call == "auth/logout") return Text("");
    if (call == "app/webapiVersion") return Text(state_.web_api);
    if (call == "app/version") return Text(state_.program);
    if (call == "torrents/info") return Text(Listing(form["includeTrackers"] == "true").dump());
    const auto torrent = state_.torrents.find(form["hash"]);
    if (torrent == state_.torrents.end()) return Text("Not Found", 404);
    std::vector<Tracker>& trackers = torrent->second;
    if (call == "torrents/trackers") return Text(TrackerAnswer(trackers, true).dump());
    if (call == "torrents/editTracker")
      return EditTracker(trackers, form["origUrl"], form["newUrl"]);
    if (call == "torrents/removeTrackers") {
      // From 5.0.4 each URL is percent-decoded once more.
      const std::string url =
          state_.program >= "v5.0.4" ? PercentDecode(form["urls"]) : form["urls"];
      std::erase_if(trackers, [&](const Tracker& tracker) { return tracker.url == url; });
      return Text("");
    }
    return Text("Not Found", 404);
  }

  HttpResponse EditTracker(std::vector<Tracker>& trackers, const std::string& old_url,
                           const std::string& new_url) {
    for (const Tracker& tracker : trackers) {
      if (tracker.url == new_url) return Text("New tracker URL already exists", 409);
    }
    for (Tracker& tracker : trackers) {
      if (tracker.url != old_url) continue;
      if (state_.keeps_old_disabled) {
        tracker.status = 0;
        const int tier = tracker.tier;
        trackers.push_back({new_url, tier});  // `tracker` is no more
      } else {
        tracker.url = new_url;
      }
      return Text("");
    }
    return Text("Tracker not found", 409);
  }

  Json Listing(bool with_trackers) const {
    Json list = Json::array();
    for (const auto& [hash, trackers] : state_.torrents) {
      Json entry = {{"hash", hash}, {"name", "t-" + hash.substr(0, 4)}, {"state", "pausedUP"}};
      // includeTrackers came with Web API 2.11.4; an older one ignores it.
      if (with_trackers && state_.web_api >= "2.11.4")
        entry["trackers"] = TrackerAnswer(trackers, false);
      list.push_back(entry);
    }
    return list;
  }

  // torrents/trackers puts DHT, PeX and LSD first; 4.x gives them the tier
  // "" (a text), later versions -1.
  static Json TrackerAnswer(const std::vector<Tracker>& trackers, bool with_pseudo) {
    Json list = Json::array();
    if (with_pseudo) {
      for (const char* pseudo : {"** [DHT] **", "** [PeX] **", "** [LSD] **"})
        list.push_back({{"url", pseudo}, {"tier", ""}, {"status", 2}, {"msg", ""}});
    }
    for (const Tracker& tracker : trackers)
      list.push_back({{"url", tracker.url}, {"tier", tracker.tier}, {"status", tracker.status}});
    return list;
  }

  WebUiState& state_;
};

const std::string kHashA = std::string(40, 'a');  // the old tracker alone
const std::string kHashB = std::string(40, 'b');  // the old one in two forms
const std::string kHashC = std::string(40, 'c');  // another tracker only
const std::string kHashD = std::string(40, 'd');  // the old one beside the new one

void AddTorrents(WebUiState& state) {
  state.torrents[kHashA] = {{kReplayOld, 0}};
  state.torrents[kHashB] = {{kReplayOld, 0}, {kOldHttps, 1}};
  state.torrents[kHashC] = {{kOther, 0}};
  state.torrents[kHashD] = {{kReplayOld, 0}, {kReplayNew, 1}};
}

std::unique_ptr<TorrentClient> MakeClient(WebUiState& state) {
  ClientAddress address;
  address.kind = ClientKind::kQbittorrent;
  address.host = "qbittorrent.invalid";
  address.port = 8080;
  address.user = "admin";
  address.password = "pw";
  return MakeQbittorrentClient(address, "", std::make_unique<FakeWebUi>(state));
}

std::vector<std::string> Urls(const std::vector<Tracker>& trackers) {
  std::vector<std::string> urls;
  urls.reserve(trackers.size());
  for (const Tracker& tracker : trackers) urls.push_back(tracker.url);
  return urls;
}

using Calls = std::vector<std::string>;

TEST(QbittorrentReplay, MovesEachTorrentByTheCallsOfItsVersion) {
  const std::string trackers = "torrents/trackers";
  const std::string edit = "torrents/editTracker";
  const std::string remove = "torrents/removeTrackers";
  const Calls start = {"auth/login", "app/webapiVersion", "app/version", "torrents/info"};
  // After the listing: A's old tracker replaced; B's too, its https form
  // removed; D's removed, as D holds the new one already; each move read
  // back.
  const Calls moves = {edit, trackers, edit, remove, trackers, remove, trackers, "auth/logout"};
  const struct {
    const char* version;
    const char* web_api;
    Calls listing;  // the calls between torrents/info and the first move
  } cases[] = {
      {"v4.5.2", "2.8.19", {trackers, trackers, trackers, trackers}},
      {"v5.1.4", "2.11.4", {}},
  };
  for (const auto& c : cases) {
    WebUiState state;
    state.program = c.version;
    state.web_api = c.web_api;
    AddTorrents(state);
    const test::ReplayedRun run = test::RunReplayedMove(*MakeClient(state));
    EXPECT_EQ(run.status, 0) << c.version << "\n" << run.err;
    Calls expected = start;
    expected.insert(expected.end(), c.listing.begin(), c.listing.end());
    expected.insert(expected.end(), moves.begin(), moves.end());
    // The order of the moves is the listing's: a, b, d.
    EXPECT_EQ(state.calls, expected) << c.version;
    EXPECT_EQ(Urls(state.torrents[kHashA]), Calls{kReplayNew}) << c.version;
    EXPECT_EQ(Urls(state.torrents[kHashB]), Calls{kReplayNew}) << c.version;
    EXPECT_EQ(Urls(state.torrents[kHashC]), Calls{kOther}) << c.version;
    EXPECT_EQ(Urls(state.torrents[kHashD]), Calls{kReplayNew}) << c.version;
    EXPECT_EQ(CountIn(run.err, "successfully moved torrent"), 3) << run.err;
    EXPECT_EQ(CountIn(run.err, "DHT"), 0) << "the pseudo-trackers are no trackers\n" << run.err;
  }
}

// An answer of `status` with `body` for `call`, the first `times` times
// it is made; a failure of `code` where `body` is empty and `status` 0.
std::function<std::optional<Result<HttpResponse>>(const std::string&)> Instead(
    std::string call, long status, std::string body, int times = 1000) {  // NOLINT
  auto left = std::make_shared<int>(times);
  return [=](const std::string& made) -> std::optional<Result<HttpResponse>> {
    if (made != call || *left == 0) return std::nullopt;
    --*left;
    if (status == 0)
      return Result<HttpResponse>(Status::Failure(StatusCode::kNoAnswer, "no answer within 30 s"));
    return Result<HttpResponse>(Text(body, status));
  };
}

TEST(QbittorrentReplay, HostileAndFailingAnswers) {
  const struct {
    const char* name;
    std::function<std::optional<Result<HttpResponse>>(const std::string&)> instead;
    bool keeps_old_disabled;
    Calls lost_answers;
    int status;
    std::string line;  // a line the run prints
    int moved;         // torrents on the new tracker alone at the end
    int logouts;
  } cases[] = {
      // D's move only removes a tracker; the other two keep the old one.
      {"the old tracker left listed with status 0",
       nullptr,
       true,
       {},
       kExitSomeFailed,
       "the client still lists the old tracker " + kReplayOld,
       1,
       1},
      {"editTracker refused",
       Instead("torrents/editTracker", 409, "Tracker not found"),
       false,
       {},
       kExitSomeFailed,
       "qBittorrent refused the change: Tracker not found (HTTP 409)",
       1,
       1},
      {"the login refused",
       Instead("auth/login", 200, "Fails."),
       false,
       {},
       kExitLoginRefused,
       "qBittorrent refused the user name or password",
       0,
       0},
      {"a listing that is not JSON",
       Instead("torrents/info", 200, "<html>"),
       false,
       {},
       kExitNotTheClient,
       "the torrent list is not JSON",
       0,
       1},
      {"a tracker entry without a URL",
       Instead("torrents/trackers", 200, R"([{"tier":0}])"),
       false,
       {},
       kExitNotTheClient,
       "tracker entry 1 has no \"url\" text",
       0,
       1},
      {"a session the Web UI dropped",
       Instead("torrents/info", 403, "Forbidden"),
       false,
       {},
       kExitLoginRefused,
       "qBittorrent did not accept the login for the torrent list (HTTP 403)",
       0,
       1},
      // The first move's editTracker is made and its answer lost: the move
      // is unknown until the next answer, whose read-back settles it.
      {"an editTracker answer lost",
       nullptr,
       false,
       {"torrents/editTracker"},
       0,
       "settled: moved torrent: t-aaaa",
       3,
       1},
  };
  for (const auto& c : cases) {
    WebUiState state;
    AddTorrents(state);
    state.instead = c.instead;
    state.keeps_old_disabled = c.keeps_old_disabled;
    state.lost_answers = c.lost_answers;
    const test::ReplayedRun run = test::RunReplayedMove(*MakeClient(state));
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
    EXPECT_NE(run.err.find(c.line), std::string::npos) << c.name << "\n" << run.err;
    int moved = 0;
    for (const auto& [hash, trackers] : state.torrents)
      moved += Urls(trackers) == Calls{kReplayNew} ? 1 : 0;
    EXPECT_EQ(moved, c.moved) << c.name;
    EXPECT_EQ(std::count(state.calls.begin(), state.calls.end(), "auth/logout"), c.logouts)
        << c.name;
  }
}

}  // namespace
}  // namespace zarvel::qbittorrent_replay_test
