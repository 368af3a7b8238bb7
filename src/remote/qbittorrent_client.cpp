#include "remote/qbittorrent_client.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "remote/http_session.h"
#include "remote/qbittorrent_answers.h"

namespace zarvel {
namespace {

using qbittorrent::EditTrackerUrlKey;
using qbittorrent::HasTrackerCalls;
using qbittorrent::ParseTorrentList;
using qbittorrent::ParseTrackerList;
using qbittorrent::ParseWebApiVersion;
using qbittorrent::ReadEditAnswer;
using qbittorrent::ReadLoginAnswer;
using qbittorrent::WebApiVersion;

// qBittorrent's own default, for a URL that names no user.
constexpr std::string_view kDefaultUser = "admin";

bool IsSuccess(const HttpResponse& response) {
  return response.status >= 200 && response.status < 300;
}

std::string HttpCode(const HttpResponse& response) {
  return "(HTTP " + std::to_string(response.status) + ")";
}

// The answer to a call that reads: a 2xx status, else what it means.
Status CheckReadAnswer(const HttpResponse& response, std::string_view what) {
  if (IsSuccess(response)) return Status::Ok();
  if (response.status == 403) {
    return Status::Failure(
        StatusCode::kLoginRefused,
        "qBittorrent did not accept the login for " + std::string(what) + " " + HttpCode(response));
  }
  return Status::Failure(
      StatusCode::kNotTheClient,
      "the answer for " + std::string(what) + " is not qBittorrent's " + HttpCode(response));
}

Status WithContext(std::string_view context, const Status& status) {
  return Status::Failure(status.code(), std::string(context) + ": " + status.text());
}

std::string TorrentText(const RemoteTorrent& torrent) {
  return torrent.name + " (" + torrent.info_hash + ")";
}

// The place in plan.after of the tracker that edit `replace` gives the new
// URL: removed trackers before it are not in that list.
Result<size_t> PlaceAfter(const TrackerPlan& plan, const TrackerEdit& replace) {
  size_t removed = 0;
  for (const TrackerEdit& edit : plan.edits) {
    if (edit.kind == TrackerEdit::Kind::kRemove && edit.index < replace.index) ++removed;
  }
  const size_t place = replace.index - removed;
  if (place >= plan.after.size()) return Status::Error("the move's plan names no new tracker");
  return place;
}

class QbittorrentClient : public TorrentClient {
 public:
  explicit QbittorrentClient(ClientAddress address);

  Status Connect() override;
  Result<std::vector<RemoteTorrent>> ListTorrents() override;
  Status ApplyPlan(const RemoteTorrent& torrent, const TrackerPlan& plan) override;
  Result<std::vector<RemoteTracker>> ReadTrackers(const RemoteTorrent& torrent) override;

 private:
  /// GET or POST (when `form` is not empty) to the API's `call`
  /// ("torrents/info"); a failure to get any answer says where it went.
  Result<HttpResponse> Call(std::string_view call, std::string_view query, std::string form);
  Result<HttpResponse> ReadTrackerAnswer(const RemoteTorrent& torrent);
  Status ReplaceTracker(const RemoteTorrent& torrent, const std::string& old_url,
                        const std::string& new_url);
  Status RemoveTracker(const RemoteTorrent& torrent, const std::string& url);

  ClientAddress address_;
  std::string origin_;    // scheme, host and port
  std::string api_base_;  // origin_, the address's path, "/api/v2/"
  HttpSession session_;
  WebApiVersion version_;
};

QbittorrentClient::QbittorrentClient(ClientAddress address)
    : address_(std::move(address)),
      origin_(HttpBase(address_)),
      api_base_(origin_ + address_.path + "/api/v2/") {}

Result<HttpResponse> QbittorrentClient::Call(std::string_view call, std::string_view query,
                                             std::string form) {
  HttpRequest request;
  request.url = api_base_ + std::string(call);
  if (!query.empty()) request.url.append("?").append(query);
  request.post = !form.empty();
  request.body = std::move(form);
  if (request.post) request.content_type = "application/x-www-form-urlencoded";
  // No Origin or Referer: the Web UI's guard against cross-site requests
  // lets a request without either through, while one with them must name
  // the host the Web UI sees, which a reverse proxy that rewrites the Host
  // field (nginx by default) makes another.
  Result<HttpResponse> response = session_.Send(request);
  if (response.ok()) return response;
  const Status& failure = response.status();
  std::string text = "no answer from " + origin_ + address_.path + ": " + failure.text();
  if (failure.code() == StatusCode::kTlsFailed) {
    text.append(" (a certificate of a private authority is trusted through SSL_CERT_FILE)");
  }
  return Status::Failure(failure.code(), std::move(text));
}

Status QbittorrentClient::Connect() {
  const std::string_view user = address_.user.empty() ? kDefaultUser : address_.user;
  Result<HttpResponse> login =
      Call("auth/login", {},
           "username=" + FormEncode(user) + "&password=" + FormEncode(address_.password));
  if (!login.ok()) return login.status();
  Status logged_in = ReadLoginAnswer(login.value().status, login.value().body);
  if (!logged_in.ok()) return logged_in;
  Result<HttpResponse> answer = Call("app/webapiVersion", {}, {});
  if (!answer.ok()) return answer.status();
  Status read = CheckReadAnswer(answer.value(), "the Web API version");
  if (!read.ok()) return read;
  Result<WebApiVersion> version = ParseWebApiVersion(answer.value().body);
  if (!version.ok()) return version.status();
  version_ = version.value();
  if (!HasTrackerCalls(version_)) {
    return Status::Failure(StatusCode::kNotTheClient,
                           "this qBittorrent's Web API " + std::to_string(version_.major) + "." +
                               std::to_string(version_.minor) + "." +
                               std::to_string(version_.patch) +
                               " has no calls to edit trackers (they came with 2.2)");
  }
  return Status::Ok();
}

Result<HttpResponse> QbittorrentClient::ReadTrackerAnswer(const RemoteTorrent& torrent) {
  return Call("torrents/trackers", "hash=" + FormEncode(torrent.handle), {});
}

Result<std::vector<RemoteTorrent>> QbittorrentClient::ListTorrents() {
  Result<HttpResponse> answer = Call("torrents/info", {}, {});
  if (!answer.ok()) return answer.status();
  Status read = CheckReadAnswer(answer.value(), "the torrent list");
  if (!read.ok()) return read;
  Result<std::vector<RemoteTorrent>> listed = ParseTorrentList(answer.value().body);
  if (!listed.ok()) return listed.status();
  std::vector<RemoteTorrent> torrents;
  torrents.reserve(listed.value().size());
  for (RemoteTorrent& torrent : listed.value()) {
    Result<HttpResponse> trackers = ReadTrackerAnswer(torrent);
    if (!trackers.ok()) return trackers.status();
    // A torrent removed since the list was made is simply not there.
    if (trackers.value().status == 404) continue;
    read = CheckReadAnswer(trackers.value(), "the trackers of " + TorrentText(torrent));
    if (!read.ok()) return read;
    Result<std::vector<RemoteTracker>> parsed = ParseTrackerList(trackers.value().body);
    if (!parsed.ok())
      return WithContext("the trackers of " + TorrentText(torrent), parsed.status());
    torrent.trackers = std::move(parsed.value());
    torrents.push_back(std::move(torrent));
  }
  return torrents;
}

Status QbittorrentClient::ReplaceTracker(const RemoteTorrent& torrent, const std::string& old_url,
                                         const std::string& new_url) {
  Result<HttpResponse> answer =
      Call("torrents/editTracker", {},
           "hash=" + FormEncode(torrent.handle) + "&" + std::string(EditTrackerUrlKey(version_)) +
               "=" + FormEncode(old_url) + "&newUrl=" + FormEncode(new_url));
  if (!answer.ok()) return answer.status();
  Status edited = ReadEditAnswer(answer.value().status, answer.value().body);
  return edited.ok() ? edited : WithContext("editTracker", edited);
}

Status QbittorrentClient::RemoveTracker(const RemoteTorrent& torrent, const std::string& url) {
  // The call takes a list of URLs separated by '|'.
  if (url.find('|') != std::string::npos)
    return Status::Error("removeTrackers cannot name a URL that holds '|'");
  Result<HttpResponse> answer =
      Call("torrents/removeTrackers", {},
           "hash=" + FormEncode(torrent.handle) + "&urls=" + FormEncode(url));
  if (!answer.ok()) return answer.status();
  Status removed = ReadEditAnswer(answer.value().status, answer.value().body);
  return removed.ok() ? removed : WithContext("removeTrackers", removed);
}

Status QbittorrentClient::ApplyPlan(const RemoteTorrent& torrent, const TrackerPlan& plan) {
  for (const TrackerEdit& edit : plan.edits) {
    if (edit.index >= torrent.trackers.size())
      return Status::Error("the move's plan names a tracker the torrent does not have");
    const std::string& url = torrent.trackers[edit.index].url;
    if (edit.kind == TrackerEdit::Kind::kRemove) {
      Status removed = RemoveTracker(torrent, url);
      if (!removed.ok()) return removed;
      continue;
    }
    Result<size_t> place = PlaceAfter(plan, edit);
    if (!place.ok()) return place.status();
    Status replaced = ReplaceTracker(torrent, url, plan.after[place.value()].url);
    if (!replaced.ok()) return replaced;
  }
  return Status::Ok();
}

Result<std::vector<RemoteTracker>> QbittorrentClient::ReadTrackers(const RemoteTorrent& torrent) {
  Result<HttpResponse> answer = ReadTrackerAnswer(torrent);
  if (!answer.ok()) return answer.status();
  Status read = CheckReadAnswer(answer.value(), "the trackers");
  if (!read.ok()) return read;
  return ParseTrackerList(answer.value().body);
}

}  // namespace

std::unique_ptr<TorrentClient> MakeQbittorrentClient(const ClientAddress& address) {
  return std::make_unique<QbittorrentClient>(address);
}

}  // namespace zarvel
