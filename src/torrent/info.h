// The record of a torrent's info dictionary, decoded from the raw bytes that
// loading keeps, for the info report only. It is never encoded: change mode
// writes the raw bytes back untouched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "torrent/bencode_decoder.h"

namespace zarvel {

/// One entry of a multi-file torrent's "files" list.
struct TorrentFileEntry {
  int64_t length = 0;             // "length"
  std::vector<std::string> path;  // "path": the components, in order

  bool operator==(const TorrentFileEntry&) const = default;
};

/// The info dictionary's fields. An absent key leaves its field 0 or empty,
/// except "private", which keeps absence apart from false.
struct TorrentInfo {
  int64_t piece_length = 0;             // "piece length"
  bencode::ByteString pieces;           // "pieces"
  std::string name;                     // "name"
  int64_t length = 0;                   // "length": single-file torrents only
  std::optional<bool> is_private;       // "private"
  std::string source;                   // "source"
  std::vector<TorrentFileEntry> files;  // "files"

  bool operator==(const TorrentInfo&) const = default;
};

/// Decodes the raw bytes of a torrent's "info" value. Fails when there are no
/// bytes (the torrent has no "info"), when any field does not decode by the
/// bencode rules (every type mismatch counts) and when bytes are left after
/// the value. A failure returns no record, never a partly filled one.
[[nodiscard]] Result<TorrentInfo> DecodeTorrentInfo(const std::optional<std::string>& raw);

}  // namespace zarvel
