// The record of a torrent file's top-level dictionary.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zarvel {

/// The keys of a torrent file that the tool holds. The info dictionary is
/// kept as the exact bytes of its value, never decoded here, so that a
/// rewritten torrent keeps its info hash. Every other top-level key is kept
/// the same way, as the exact bytes of its value: clients store what they
/// need there ("piece layers" of a v2 torrent, "magnet-info" of a magnet
/// awaiting its metadata, web seeds), and a file written without it can lose
/// the torrent. The three list fields tell an absent key from an empty list,
/// because the writer writes a present empty list and leaves an absent one
/// out.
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
  // Each other key that the file spells as a byte string, with the raw bytes
  // of its value; a later occurrence replaces an earlier one. Ordered by
  // the keys' bytes, as the writer puts them among the held ones.
  std::map<std::string, std::string> other_keys;

  bool operator==(const TorrentMeta&) const = default;
};

}  // namespace zarvel
