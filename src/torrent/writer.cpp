#include "torrent/writer.h"

#include <charconv>
#include <cstring>
#include <map>
#include <utility>

#include "platform/error_text.h"
#include "platform/file_system.h"

namespace zarvel {
namespace {

// Small enough to live on the stack, large enough that a typical torrent's
// head is one piece.
constexpr size_t kBufferSize = 16 * 1024;

// Bencode forms, collected as pieces without copying the large ones: small
// forms gather in a buffer that becomes a piece of its own when it is handed
// over; a value passed whole (the "info" bytes, a long text) stays a view
// into the record.
class Encoder {
 public:
  explicit Encoder(EncodedTorrent& out) : out_(out) {}

  void PutRaw(std::string_view bytes) {
    if (bytes.size() <= kBufferSize - used_) {
      std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
    } else if (bytes.size() < kBufferSize) {
      Flush();
      PutRaw(bytes);
    } else {
      PutWhole(bytes);
    }
  }

  /// Adds `bytes` as a piece of its own, after what the buffer holds.
  void PutWhole(std::string_view bytes) {
    Flush();
    if (!bytes.empty()) out_.pieces.push_back(bytes);
  }

  void PutString(std::string_view text) {
    PutDecimal(static_cast<int64_t>(text.size()));
    PutRaw(":");
    PutRaw(text);
  }

  void PutInteger(int64_t value) {
    PutRaw("i");
    PutDecimal(value);
    PutRaw("e");
  }

  void PutStringList(const std::vector<std::string>& list) {
    PutRaw("l");
    for (const std::string& text : list) PutString(text);
    PutRaw("e");
  }

  void Flush() {
    if (used_ == 0) return;
    out_.pieces.emplace_back(out_.owned.emplace_back(buffer_, used_));
    used_ = 0;
  }

 private:
  void PutDecimal(int64_t value) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    PutRaw(std::string_view(digits, static_cast<size_t>(end - digits)));
  }

  EncodedTorrent& out_;
  size_t used_ = 0;
  char buffer_[kBufferSize];
};

// Puts the record's fields and its other keys together in ascending byte
// order of the keys: each held field is written after every other key that
// sorts before its own.
class KeyedWriter {
 public:
  KeyedWriter(const TorrentMeta& meta, Encoder& out)
      : out_(out), next_(meta.other_keys.begin()), end_(meta.other_keys.end()) {}

  /// Starts the held field `key`.
  void Key(std::string_view key) {
    PutOthersBefore(key);
    out_.PutString(key);
  }

  /// Writes every other key that is left.
  void Finish() {
    for (; next_ != end_; ++next_) PutOther(*next_);
  }

 private:
  void PutOthersBefore(std::string_view key) {
    for (; next_ != end_ && next_->first < key; ++next_) PutOther(*next_);
  }

  // The value goes out exactly as read: a large one in one piece, a small
  // one through the buffer.
  void PutOther(const std::pair<const std::string, std::string>& entry) {
    out_.PutString(entry.first);
    out_.PutRaw(entry.second);
  }

  Encoder& out_;
  std::map<std::string, std::string>::const_iterator next_;
  std::map<std::string, std::string>::const_iterator end_;
};

// The record in key order; the held keys' byte order is fixed, so is their
// order here.
void EncodeFields(const TorrentMeta& meta, Encoder& out) {
  KeyedWriter keys(meta, out);
  out.PutRaw("d");
  if (!meta.announce.empty()) {
    keys.Key("announce");
    out.PutString(meta.announce);
  }
  if (meta.announce_list) {
    keys.Key("announce-list");
    out.PutRaw("l");
    for (const std::vector<std::string>& tier : *meta.announce_list) out.PutStringList(tier);
    out.PutRaw("e");
  }
  if (!meta.comment.empty()) {
    keys.Key("comment");
    out.PutString(meta.comment);
  }
  if (!meta.created_by.empty()) {
    keys.Key("created by");
    out.PutString(meta.created_by);
  }
  if (meta.creation_date != 0) {
    keys.Key("creation date");
    out.PutInteger(meta.creation_date);
  }
  if (!meta.encoding.empty()) {
    keys.Key("encoding");
    out.PutString(meta.encoding);
  }
  if (meta.info) {
    keys.Key("info");
    // The info bytes decide the info hash: they go out exactly as read.
    out.PutWhole(*meta.info);
  }
  if (meta.nodes) {
    keys.Key("nodes");
    out.PutStringList(*meta.nodes);
  }
  if (meta.url_list) {
    keys.Key("url-list");
    out.PutStringList(*meta.url_list);
  }
  keys.Finish();
  out.PutRaw("e");
  out.Flush();
}

}  // namespace

EncodedTorrent WriteTorrent(const TorrentMeta& meta) {
  EncodedTorrent out;
  Encoder encoder(out);
  EncodeFields(meta, encoder);
  return out;
}

Status WriteTorrent(int fd, const TorrentMeta& meta, std::string_view path) {
  const EncodedTorrent encoded = WriteTorrent(meta);
  if (int err = WritePieces(fd, encoded.pieces); err != 0) {
    return Status::Error(OpErrorText("write", path, err));
  }
  return Status::Ok();
}

std::string EncodeTorrent(const TorrentMeta& meta) {
  const EncodedTorrent encoded = WriteTorrent(meta);
  std::string out;
  for (std::string_view piece : encoded.pieces) out.append(piece);
  return out;
}

}  // namespace zarvel
