// The bencode decoding rules: one value from a byte buffer into a target.
//
// A target is a C++ object whose type names its kind:
//   int64_t                    integer
//   bool                       flag
//   std::string                text
//   ByteString                 byte string (a list gives one byte per element)
//   std::vector<T>             list of T
//   std::optional<std::vector<T>>  list field that tells an absent key apart
//   std::optional<bool>        optional flag: present as soon as its key is met
//   a record type R            a dictionary read into named fields, through
//                              a specialisation of RecordFields<R>
//   RawValue                   the exact bytes of any value
// The decoder walks the buffer once, keeps no state beyond a cursor and a
// nesting depth, and allocates only what the targets themselves hold.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace zarvel::bencode {

/// How decoding one value ended. A mismatch (a byte string, or a list of the
/// wrong length, where a scalar or record was wanted) has consumed the whole
/// value, so a field that tolerates it can skip it and go on; a fault refuses
/// the input wherever it stands.
enum class Outcome { kOk, kMismatch, kFault };

/// What a record did with one key: decoded it, or does not hold it.
enum class FieldOutcome { kOk, kMismatch, kFault, kUnknownKey };

/// Nesting deeper than this is refused rather than followed: real torrents
/// nest a handful of levels, and the limit keeps the stack bounded. Each
/// level of a list unwrapped into a record holds two records on the stack
/// (some 700 bytes, several times that with sanitizers), so the limit must
/// stay well under what a 1 MiB stack can hold.
inline constexpr int kMaxDepth = 1000;

struct ByteString {
  std::string bytes;
  bool operator==(const ByteString&) const = default;
};

struct RawValue {
  std::optional<std::string> bytes;
};

/// A cursor over a complete buffer, plus the first fault seen.
class Decoder {
 public:
  explicit Decoder(std::string_view data) : data_(data) {}

  bool AtEnd() const { return pos_ >= data_.size(); }
  /// The next byte, or 0 at the end of the data (0 begins no value).
  char Peek() const { return pos_ < data_.size() ? data_[pos_] : '\0'; }
  void Advance() { ++pos_; }
  size_t position() const { return pos_; }
  std::string_view Slice(size_t from, size_t to) const { return data_.substr(from, to - from); }

  /// Records the reason for a fault (the first one wins) and returns kFault.
  /// A fault met at the end of the data counts as the data running out.
  Outcome Fail(const char* reason);
  /// Records a fault caused by the data ending before the value did.
  Outcome FailAtEnd(const char* reason);
  const char* fault() const { return fault_; }
  /// True when the first fault was the data running out: more bytes might
  /// have made the value whole.
  bool truncated() const { return truncated_; }

  /// Enters a list or dictionary; refuses beyond kMaxDepth.
  bool Enter();
  void Leave() { --depth_; }

  /// At 'i': takes the text up to the next 'e' and consumes the 'e'.
  bool TakeIntegerText(std::string_view& text);
  /// At a digit: reads a length prefix and the bytes it announces.
  bool TakeString(std::string_view& bytes);

 private:
  std::string_view data_;
  size_t pos_ = 0;
  int depth_ = 0;
  const char* fault_ = nullptr;
  bool truncated_ = false;
};

/// Parses an integer's text: optional sign, one or more digits, in range.
bool ParseInt64(std::string_view text, int64_t& value);

// Values read only to be dropped, by the free-value rules.
Outcome SkipFreeValue(Decoder& d);
/// Reads a dictionary that stands where a scalar or list was wanted; its
/// entries are free values and the target is left as it was.
Outcome DropDictionary(Decoder& d);
/// The exact bytes of one value, its syntax examined only as far as needed to
/// find its end.
Outcome CaptureRaw(Decoder& d, std::string_view& bytes);

Outcome DecodeValue(Decoder& d, int64_t& target);
Outcome DecodeValue(Decoder& d, bool& target);
Outcome DecodeValue(Decoder& d, std::string& target);
Outcome DecodeValue(Decoder& d, ByteString& target);
Outcome DecodeValue(Decoder& d, RawValue& target);
Outcome DecodeValue(Decoder& d, std::optional<bool>& target);

/// Specialise for each record type with
///   static FieldOutcome DecodeField(Decoder&, std::string_view key, R&);
/// and, optionally, to let a field skip a mismatched value,
///   static bool SkipsMismatch(std::string_view key);
template <class R>
struct RecordFields;

template <class T>
concept Record = requires(Decoder& d, std::string_view key, T& record) {
  { RecordFields<T>::DecodeField(d, key, record) } -> std::same_as<FieldOutcome>;
};

template <class T>
Outcome DecodeValue(Decoder& d, std::vector<T>& target);
template <class T>
Outcome DecodeValue(Decoder& d, std::optional<std::vector<T>>& target);
template <Record R>
Outcome DecodeValue(Decoder& d, R& target);

/// Converts a value's outcome into a record field's.
inline FieldOutcome ToField(Outcome outcome) {
  switch (outcome) {
    case Outcome::kOk: return FieldOutcome::kOk;
    case Outcome::kMismatch: return FieldOutcome::kMismatch;
    case Outcome::kFault: break;
  }
  return FieldOutcome::kFault;
}

/// Decodes the field `target` of a record; the shorthand for DecodeField.
template <class T>
FieldOutcome DecodeField(Decoder& d, T& target) {
  return ToField(DecodeValue(d, target));
}

/// After a mismatch inside a list: drops the remaining elements and the
/// closing 'e', so that the whole list counts as consumed.
Outcome SkipRestOfList(Decoder& d);

/// A list where a scalar or a record was wanted: each element goes into a
/// fresh target of that kind, and exactly one element gives the result.
template <class T>
Outcome DecodeSingleElementList(Decoder& d, T& target) {
  if (!d.Enter()) return d.Fail("nesting too deep");
  d.Advance();  // 'l'
  T result{};
  int count = 0;
  while (d.Peek() != 'e') {
    if (d.AtEnd()) return d.Fail("data ends inside a list");
    T fresh{};
    Outcome outcome = DecodeValue(d, fresh);
    if (outcome == Outcome::kFault) return outcome;
    if (outcome == Outcome::kMismatch) return SkipRestOfList(d);
    if (++count == 1) result = std::move(fresh);
  }
  d.Advance();  // 'e'
  d.Leave();
  if (count != 1) return Outcome::kMismatch;
  target = std::move(result);
  return Outcome::kOk;
}

/// The kinds that are neither a list nor a dictionary refuse an integer,
/// treat a byte string as a mismatch and drop a dictionary.
template <class T>
Outcome DecodeNonScalarFallback(Decoder& d, T& target, bool list_unwraps) {
  switch (d.Peek()) {
    case 'i': return d.Fail("integer where a list or record was wanted");
    case 'd': return DropDictionary(d);
    case 'l':
      if (list_unwraps) return DecodeSingleElementList(d, target);
      break;
    default: break;
  }
  if (d.Peek() >= '0' && d.Peek() <= '9') {
    std::string_view ignored;
    return d.TakeString(ignored) ? Outcome::kMismatch : Outcome::kFault;
  }
  return d.Fail("no value begins with this byte");
}

template <class T>
Outcome DecodeValue(Decoder& d, std::vector<T>& target) {
  if (d.Peek() != 'l') return DecodeNonScalarFallback(d, target, false);
  if (!d.Enter()) return d.Fail("nesting too deep");
  d.Advance();
  std::vector<T> items;
  while (d.Peek() != 'e') {
    if (d.AtEnd()) return d.Fail("data ends inside a list");
    T& item = items.emplace_back();
    Outcome outcome = DecodeValue(d, item);
    if (outcome == Outcome::kFault) return outcome;
    if (outcome == Outcome::kMismatch) return SkipRestOfList(d);
  }
  d.Advance();
  d.Leave();
  target = std::move(items);
  return Outcome::kOk;
}

template <class T>
Outcome DecodeValue(Decoder& d, std::optional<std::vector<T>>& target) {
  // Only a list makes the field present; a dictionary leaves it as it was.
  if (d.Peek() != 'l') {
    std::vector<T> unused;
    return DecodeNonScalarFallback(d, unused, false);
  }
  std::vector<T> items;
  Outcome outcome = DecodeValue(d, items);
  if (outcome == Outcome::kOk) target = std::move(items);
  return outcome;
}

/// Reads one key of a record; an 'e' in its place ends the dictionary.
/// Returns kOk with `ended` set at the end.
Outcome DecodeRecordKey(Decoder& d, std::string& key, bool& ended);

template <class R>
bool SkipsMismatch(std::string_view key) {
  if constexpr (requires { RecordFields<R>::SkipsMismatch(key); }) {
    return RecordFields<R>::SkipsMismatch(key);
  } else {
    return false;
  }
}

template <class R>
Outcome DecodeRecordEntries(Decoder& d, R& target) {
  if (!d.Enter()) return d.Fail("nesting too deep");
  d.Advance();  // 'd'
  std::string key;
  for (;;) {
    bool ended = false;
    if (DecodeRecordKey(d, key, ended) != Outcome::kOk) return Outcome::kFault;
    if (ended) break;
    if (d.Peek() == 'e' || d.AtEnd()) return d.Fail("key without a value");
    FieldOutcome field = RecordFields<R>::DecodeField(d, key, target);
    switch (field) {
      case FieldOutcome::kOk: break;
      case FieldOutcome::kUnknownKey:
        if (SkipFreeValue(d) != Outcome::kOk) return Outcome::kFault;
        break;
      case FieldOutcome::kMismatch:
        if (!SkipsMismatch<R>(key)) return d.Fail("value of the wrong type");
        break;
      case FieldOutcome::kFault: return Outcome::kFault;
    }
  }
  d.Leave();
  return Outcome::kOk;
}

template <Record R>
Outcome DecodeValue(Decoder& d, R& target) {
  if (d.Peek() == 'd') return DecodeRecordEntries(d, target);
  if (d.Peek() == 'l') return DecodeSingleElementList(d, target);
  if (d.Peek() == 'i') return d.Fail("integer where a dictionary was wanted");
  if (d.Peek() >= '0' && d.Peek() <= '9') {
    std::string_view ignored;
    return d.TakeString(ignored) ? Outcome::kMismatch : Outcome::kFault;
  }
  return d.Fail("no value begins with this byte");
}

/// Turns the outcome of a whole decoding into an error value.
Status FinishDecoding(const Decoder& d, Outcome outcome, bool whole_buffer);

/// Decodes one value from the start of `bytes` into `target` and fails when
/// any byte is left after it; an empty buffer fails.
template <class T>
[[nodiscard]] Status DecodeBencodeBuffer(std::string_view bytes, T& target) {
  Decoder d(bytes);
  Outcome outcome = DecodeValue(d, target);
  return FinishDecoding(d, outcome, true);
}

/// Decodes one value from the start of `bytes`; bytes after it are ignored.
/// `truncated`, when given, tells whether a failure was the data running out.
template <class T>
[[nodiscard]] Status DecodeBencodePrefix(std::string_view bytes, T& target,
                                         bool* truncated = nullptr) {
  Decoder d(bytes);
  Outcome outcome = DecodeValue(d, target);
  if (truncated != nullptr) *truncated = outcome == Outcome::kFault && d.truncated();
  return FinishDecoding(d, outcome, false);
}

}  // namespace zarvel::bencode
