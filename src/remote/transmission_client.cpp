#include "remote/transmission_client.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "remote/http_session.h"
#include "remote/transmission_answers.h"

namespace zarvel {
namespace {

using Json = nlohmann::json;

// From this RPC version torrent-set takes the whole list as "trackerList";
// before it, trackers change one by one through their ids.
constexpr int kTrackerListVersion = 17;
// The first version with trackerReplace and trackerRemove.
constexpr int kTrackerReplaceVersion = 10;
// The daemon's answer to a request without its current session id.
constexpr long kSessionIdNeeded = 409;  // NOLINT(google-runtime-int)
constexpr long kUnauthorized = 401;     // NOLINT(google-runtime-int)
constexpr long kForbidden = 403;        // NOLINT(google-runtime-int)
// Torrents listed by one torrent-get.
constexpr size_t kListGroup = 500;

class TransmissionClient : public TorrentClient {
 public:
  explicit TransmissionClient(ClientAddress address)
      : address_(std::move(address)), url_(HttpBase(address_) + address_.path) {}

  Status Connect() override {
    Result<std::string> answer = Call("session-get", Json::object());
    if (!answer.ok()) return answer.status();
    Result<int> version = ParseRpcVersion(answer.value());
    if (!version.ok()) return version.status();
    rpc_version_ = version.value();
    if (rpc_version_ < kTrackerReplaceVersion) {
      return Status::Failure(StatusCode::kNotTheClient, "Transmission's RPC version " +
                                                            std::to_string(rpc_version_) +
                                                            " has no call that changes trackers");
    }
    return Status::Ok();
  }

  // The ids first, then the torrents in groups: the answer for one group is
  // all that is held in JSON form at a time, however many the daemon has.
  Result<std::vector<RemoteTorrent>> ListTorrents() override {
    Result<std::string> answer = Call("torrent-get", {{"fields", {"id"}}});
    if (!answer.ok()) return answer.status();
    Result<std::vector<int64_t>> ids = ParseTorrentIds(answer.value());
    if (!ids.ok()) return ids.status();
    std::vector<RemoteTorrent> torrents;
    torrents.reserve(ids.value().size());
    for (size_t start = 0; start < ids.value().size(); start += kListGroup) {
      const size_t end = std::min(ids.value().size(), start + kListGroup);
      Json group = Json::array();
      for (size_t i = start; i < end; ++i) group.push_back(ids.value()[i]);
      answer = Call("torrent-get", {{"ids", std::move(group)},
                                    {"fields", {"id", "hashString", "name", "trackers"}}});
      if (!answer.ok()) return answer.status();
      Result<std::vector<RemoteTorrent>> listed = ParseTorrentList(answer.value());
      if (!listed.ok()) return listed.status();
      for (RemoteTorrent& torrent : listed.value()) torrents.push_back(std::move(torrent));
    }
    return torrents;
  }

  Status ApplyPlan(const RemoteTorrent& torrent, const TrackerPlan& plan) override {
    if (rpc_version_ >= kTrackerListVersion) {
      return Set(torrent, {{"trackerList", MakeTrackerListText(plan.after)}});
    }
    return ApplyById(torrent, plan);
  }

  Result<std::vector<RemoteTracker>> ReadTrackers(const RemoteTorrent& torrent) override {
    Result<std::vector<RemoteTorrent>> shown = GetTorrent(torrent);
    if (!shown.ok()) return shown.status();
    return std::move(shown.value().front().trackers);
  }

 private:
  // Before trackerList: the replacements first, in one call; then the
  // removals, by the ids the daemon shows after the replacements, since
  // it may number the trackers anew when their list changes.
  Status ApplyById(const RemoteTorrent& torrent, const TrackerPlan& plan) {
    Json replace = Json::array();
    bool removes = false;
    for (const TrackerEdit& edit : plan.edits) {
      const RemoteTracker& tracker = torrent.trackers[edit.index];
      if (edit.kind == TrackerEdit::Kind::kRemove) {
        removes = true;
        continue;
      }
      replace.push_back(std::stoll(tracker.handle));
      replace.push_back(new_url(plan, edit));
    }
    if (!replace.empty()) {
      Status replaced = Set(torrent, {{"trackerReplace", replace}});
      if (!replaced.ok()) return replaced;
    }
    if (!removes) return Status::Ok();
    return RemoveLeftOld(torrent, plan);
  }

  // The URL a replacement puts in: the one at the same place in the list
  // the move leaves.
  static std::string new_url(const TrackerPlan& plan, const TrackerEdit& edit) {
    size_t removed_before = 0;
    for (const TrackerEdit& other : plan.edits) {
      if (other.index < edit.index && other.kind == TrackerEdit::Kind::kRemove) ++removed_before;
    }
    return plan.after[edit.index - removed_before].url;
  }

  // Removes every tracker the daemon shows that the move does not leave.
  Status RemoveLeftOld(const RemoteTorrent& torrent, const TrackerPlan& plan) {
    Result<std::vector<RemoteTracker>> shown = ReadTrackers(torrent);
    if (!shown.ok()) return shown.status();
    Json ids = Json::array();
    for (const RemoteTracker& tracker : shown.value()) {
      bool kept = false;
      for (const RemoteTracker& wanted : plan.after) kept = kept || wanted.url == tracker.url;
      if (!kept) ids.push_back(std::stoll(tracker.handle));
    }
    if (ids.empty()) return Status::Ok();
    return Set(torrent, {{"trackerRemove", ids}});
  }

  Status Set(const RemoteTorrent& torrent, Json arguments) {
    arguments["ids"] = {std::stoll(torrent.handle)};
    Result<std::string> answer = Call("torrent-set", arguments);
    if (!answer.ok()) return answer.status();
    return ParseRpcResult(answer.value());
  }

  Result<std::vector<RemoteTorrent>> GetTorrent(const RemoteTorrent& torrent) {
    Result<std::string> answer =
        Call("torrent-get", {{"ids", {std::stoll(torrent.handle)}},
                             {"fields", {"id", "hashString", "name", "trackers"}}});
    if (!answer.ok()) return answer.status();
    Result<std::vector<RemoteTorrent>> shown = ParseTorrentList(answer.value());
    if (shown.ok() && shown.value().empty()) return Status::Error("the torrent is gone");
    return shown;
  }

  // Sends one RPC request. The daemon answers 409 with the session id to
  // use when the request had none or an old one; the request then goes
  // again with it.
  Result<std::string> Call(std::string_view method, const Json& arguments) {
    HttpRequest request;
    request.url = url_;
    request.body = Json{{"method", method}, {"arguments", arguments}}.dump(
        -1, ' ', false, Json::error_handler_t::replace);
    request.content_type = "application/json";
    request.user = address_.user;
    request.password = address_.password;
    for (int attempt = 0; attempt < 2; ++attempt) {
      request.headers = {"X-Transmission-Session-Id: " + session_id_};
      Result<HttpResponse> response = http_.Send(request);
      if (!response.ok()) return response.status();
      const HttpResponse& answer = response.value();
      if (answer.status == kSessionIdNeeded) {
        session_id_ = answer.Header("x-transmission-session-id");
        if (session_id_.empty()) break;
        continue;
      }
      if (answer.status == kUnauthorized || answer.status == kForbidden) {
        return Status::Failure(StatusCode::kLoginRefused,
                               "Transmission refused the user name or password (HTTP " +
                                   std::to_string(answer.status) + ")");
      }
      if (answer.status != 200) {
        return Status::Failure(StatusCode::kNotTheClient,
                               "HTTP " + std::to_string(answer.status) + " from " + url_);
      }
      return answer.body;
    }
    return Status::Failure(StatusCode::kNotTheClient,
                           "no Transmission session id in the answer of " + url_);
  }

  ClientAddress address_;
  std::string url_;
  HttpSession http_;
  std::string session_id_;
  int rpc_version_ = 0;
};

}  // namespace

std::unique_ptr<TorrentClient> MakeTransmissionClient(const ClientAddress& address) {
  return std::make_unique<TransmissionClient>(address);
}

}  // namespace zarvel
