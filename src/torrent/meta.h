// The record of a torrent file's top-level dictionary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarvel {

/// The keys of a torrent file that the tool holds. Everything else in the
/// file is dropped on reading. The info dictionary is kept as the exact bytes
/// of its value, never decoded here, so that a rewritten torrent keeps its
/// info hash. "piece layers" is kept the same way: a v2 or hybrid torrent is
/// invalid without it, and it holds hashes that "info" names. The three list
/// fields tell an absent key from an empty list, because the writer writes a
/// present empty list and leaves an absent one out.
struct TorrentMeta {
  std::optional<std::string> info;  // raw bytes of the "info" value
  std::string announce;
  std::optional<std::vector<std::vector<std::string>>> announce_list;
  std::optional<std::vector<std::string>> nodes;  // "host:port" or raw text
  int64_t creation_date = 0;
  std::string comment;
  std::string created_by;
  std::string encoding;
  std::optional<std::vector<std::string>> url_list;
  std::optional<std::string> piece_layers;  // raw bytes of the "piece layers" value

  bool operator==(const TorrentMeta&) const = default;
};

}  // namespace zarvel
