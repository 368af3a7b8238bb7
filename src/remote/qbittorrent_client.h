// A running qBittorrent through its Web API (v2), over HTTP or HTTPS: a
// form login that leaves a session cookie, then one request per call on the
// one connection the session keeps open. A URL without a user logs in as
// "admin", qBittorrent's own default.
#pragma once

#include <memory>

#include "remote/torrent_client.h"

namespace zarvel {

[[nodiscard]] std::unique_ptr<TorrentClient> MakeQbittorrentClient(const ClientAddress& address);

}  // namespace zarvel
