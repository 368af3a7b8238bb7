// Writing a TorrentMeta back as a bencoded torrent file.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "torrent/meta.h"

namespace zarvel {

/// The bytes of a torrent file for `meta`, as pieces to be written in
/// order: a bencode dictionary with the keys in ascending byte order, each
/// field left out when it counts as empty (an empty text, a "creation date"
/// of 0, an absent list or "info"), a present empty list written as "le",
/// the bytes of "info" and of every other key written unchanged. Large
/// pieces (the "info" bytes among them) are views into `meta`: the result is
/// valid only while `meta` lives and is not changed.
struct EncodedTorrent {
  std::deque<std::string> owned;  // a deque: growing it never moves a piece
  std::vector<std::string_view> pieces;
};
[[nodiscard]] EncodedTorrent WriteTorrent(const TorrentMeta& meta);

/// Writes those bytes into `fd`, from its current position on. The first
/// write the file refuses ends it; the error text is "write <path>:
/// <description>" with `path` as given. Bytes written before the failure
/// stay in the file. The file is neither closed nor truncated.
[[nodiscard]] Status WriteTorrent(int fd, const TorrentMeta& meta, std::string_view path);

/// Those bytes joined.
[[nodiscard]] std::string EncodeTorrent(const TorrentMeta& meta);

}  // namespace zarvel
