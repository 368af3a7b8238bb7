#include "torrent/info.h"

namespace zarvel {

namespace bencode {

// No field of the info dictionary skips a mismatched value: the report shows
// either every info line or none.
template <>
struct RecordFields<TorrentFileEntry> {
  static FieldOutcome DecodeField(Walker& w, std::string_view key, TorrentFileEntry& entry) {
    if (key == "length") return bencode::DecodeField(w, entry.length);
    if (key == "path") return bencode::DecodeField(w, entry.path);
    return FieldOutcome::kUnknownKey;
  }
};

template <>
struct RecordFields<TorrentInfo> {
  static FieldOutcome DecodeField(Walker& w, std::string_view key, TorrentInfo& info) {
    if (key == "piece length") return bencode::DecodeField(w, info.piece_length);
    if (key == "pieces") return bencode::DecodeField(w, info.pieces);
    if (key == "name") return bencode::DecodeField(w, info.name);
    if (key == "length") return bencode::DecodeField(w, info.length);
    if (key == "private") return bencode::DecodeField(w, info.is_private);
    if (key == "source") return bencode::DecodeField(w, info.source);
    if (key == "files") return bencode::DecodeField(w, info.files);
    return FieldOutcome::kUnknownKey;
  }
};

}  // namespace bencode

Result<TorrentInfo> DecodeTorrentInfo(const std::optional<std::string>& raw) {
  if (!raw.has_value()) return Status::Error("torrent has no info dictionary");
  TorrentInfo info;
  Status status = bencode::DecodeBencodeBuffer(*raw, info);
  if (!status.ok()) return status;
  return info;
}

}  // namespace zarvel
