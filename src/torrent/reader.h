// Reading a torrent file into a TorrentMeta.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "torrent/meta.h"

namespace zarvel {

/// Reads the torrent file at `path` (used unchanged) into a record: all or
/// nothing. The file is closed before the call returns. Anything but a
/// regular file (a directory, a FIFO, a device) is refused without blocking.
Result<TorrentMeta> ReadTorrentFile(const std::string& path);

/// As ReadTorrentFile; `whole`, when the file was read to its end, is then
/// set to its content as read, a view valid until the next call. A file too
/// large to be read whole leaves it empty.
Result<TorrentMeta> ReadTorrentFile(const std::string& path,
                                    std::optional<std::string_view>& whole);

/// Decodes a torrent from `bytes`, by the same rules; bytes after the
/// top-level value are ignored.
Result<TorrentMeta> DecodeTorrent(std::string_view bytes);

}  // namespace zarvel
