// Reading a torrent file into a TorrentMeta.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"
#include "torrent/meta.h"

namespace zarvel {

/// Reads the torrent file at `path` (used unchanged) into a record: all or
/// nothing. The file is closed before the call returns. Anything but a
/// regular file (a directory, a FIFO, a device) is refused without blocking.
Result<TorrentMeta> ReadTorrentFile(const std::string& path);

/// Decodes a torrent from `bytes`, by the same rules; bytes after the
/// top-level value are ignored.
Result<TorrentMeta> DecodeTorrent(std::string_view bytes);

}  // namespace zarvel
