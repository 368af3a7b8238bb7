// A running qBittorrent through its Web API (v2), over HTTP or HTTPS: a
// form login that leaves a session cookie, then one request per call on the
// one connection the session keeps open.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "remote/client_address.h"
#include "remote/http_session.h"
#include "remote/qbittorrent_answers.h"
#include "remote/torrent_client.h"

namespace zarvel {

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

}  // namespace zarvel
