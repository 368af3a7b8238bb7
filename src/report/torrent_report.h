// The block of main fields that report mode prints for one torrent.
#pragma once

#include <string>

#include "platform/output.h"
#include "torrent/meta.h"

namespace zarvel {

/// Writes the block for the torrent loaded from `listed_path` to `out`, in
/// three pieces. Never fails; an info dictionary that does not decode only drops
/// the info lines.
void PrintTorrentInfo(const std::string& listed_path, const TorrentMeta& meta, TextSink& out);

}  // namespace zarvel
