#include "remote/qbittorrent_client.h"
#include "remote/torrent_client.h"

namespace zarvel {

std::unique_ptr<TorrentClient> MakeTorrentClient(const ClientAddress& address) {
  switch (address.kind) {
    case ClientKind::kQbittorrent: return std::make_unique<QbittorrentClient>(address);
    case ClientKind::kTransmission: return nullptr;
    case ClientKind::kDeluge: return nullptr;
    case ClientKind::kRtorrent: return nullptr;
  }
  return nullptr;
}

}  // namespace zarvel
