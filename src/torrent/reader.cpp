#include "torrent/reader.h"

namespace zarvel {

Result<TorrentMeta> ReadTorrentFile(const std::string&) { return Status::Error("not yet"); }
Result<TorrentMeta> DecodeTorrent(std::string_view) { return Status::Error("not yet"); }

}  // namespace zarvel
