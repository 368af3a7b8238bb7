#include "report/torrent_report.h"

namespace zarvel {

void PrintTorrentInfo(const std::string&, const TorrentMeta&) {}

}  // namespace zarvel
