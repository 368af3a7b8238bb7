#include "torrent/writer.h"

#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <span>
#include <utility>

#include "platform/error_text.h"

namespace zarvel {
namespace {

// Small enough to live on the stack, large enough that a typical torrent's
// head goes out in one or two system calls.
constexpr size_t kBufferSize = 16 * 1024;

// Where encoded bytes go. Each call hands over a few pieces that belong
// together; the sink writes them in order.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  /// Returns 0 when every byte was taken, otherwise the errno of the refusal.
  virtual int Take(std::span<const std::string_view> pieces) = 0;
};

class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}

  int Take(std::span<const std::string_view> pieces) override {
    std::array<iovec, 2> vec{};
    size_t count = 0;
    for (std::string_view piece : pieces) {
      if (piece.empty()) continue;
      vec[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
    }
    return WriteVec(vec.data(), count);
  }

 private:
  // Writes the vector whole, going on after short writes and interruptions.
  int WriteVec(iovec* vec, size_t count) {
    while (count > 0) {
      ssize_t n = ::writev(fd_, vec, static_cast<int>(count));
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return EIO;
      auto left = static_cast<size_t>(n);
      while (count > 0 && left >= vec->iov_len) {
        left -= vec->iov_len;
        ++vec;
        --count;
      }
      if (count > 0) {
        vec->iov_base = static_cast<char*>(vec->iov_base) + left;
        vec->iov_len -= left;
      }
    }
    return 0;
  }

  int fd_;
};

class StringSink final : public ByteSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  int Take(std::span<const std::string_view> pieces) override {
    for (std::string_view piece : pieces) out_.append(piece);
    return 0;
  }

 private:
  std::string& out_;
};

// Collects the encoded bytes as pieces without copying the large ones: the
// encoder's buffer is copied each time it is handed over, a piece passed
// whole (the "info" bytes, a long text) stays a view into the record.
class PieceSink final : public ByteSink {
 public:
  explicit PieceSink(EncodedTorrent& out) : out_(out) {}
  int Take(std::span<const std::string_view> pieces) override {
    if (pieces.empty()) return 0;
    if (!pieces[0].empty()) out_.pieces.emplace_back(out_.owned.emplace_back(pieces[0]));
    for (std::string_view whole : pieces.subspan(1)) {
      if (!whole.empty()) out_.pieces.push_back(whole);
    }
    return 0;
  }

 private:
  EncodedTorrent& out_;
};

// Bencode forms over a fixed buffer. After the first refused write every
// further call does nothing, so callers need not check between pieces.
class Encoder {
 public:
  explicit Encoder(ByteSink& sink) : sink_(sink) {}

  int error() const { return error_; }

  void PutRaw(std::string_view bytes) {
    if (error_ != 0) return;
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

  /// Hands `bytes` to the sink in one piece, after what the buffer holds.
  void PutWhole(std::string_view bytes) {
    if (error_ != 0) return;
    const std::string_view pieces[] = {std::string_view(buffer_, used_), bytes};
    error_ = sink_.Take(pieces);
    used_ = 0;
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
    if (error_ != 0 || used_ == 0) return;
    const std::string_view pieces[] = {std::string_view(buffer_, used_)};
    error_ = sink_.Take(pieces);
    used_ = 0;
  }

 private:
  void PutDecimal(int64_t value) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    PutRaw(std::string_view(digits, static_cast<size_t>(end - digits)));
  }

  ByteSink& sink_;
  int error_ = 0;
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

Status WriteTorrent(int fd, const TorrentMeta& meta, std::string_view path) {
  FdSink sink(fd);
  Encoder encoder(sink);
  EncodeFields(meta, encoder);
  if (encoder.error() != 0) return Status::Error(OpErrorText("write", path, encoder.error()));
  return Status::Ok();
}

std::string EncodeTorrent(const TorrentMeta& meta) {
  std::string out;
  StringSink sink(out);
  Encoder encoder(sink);
  EncodeFields(meta, encoder);
  return out;
}

EncodedTorrent EncodeTorrentPieces(const TorrentMeta& meta) {
  EncodedTorrent out;
  PieceSink sink(out);
  Encoder encoder(sink);
  EncodeFields(meta, encoder);
  return out;
}

}  // namespace zarvel
