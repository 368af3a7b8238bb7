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
// The decoder reads the buffer once, token by token, through a Walker
// (bencode_walker.h), and allocates only what the targets themselves hold.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "torrent/bencode_walker.h"

namespace zarvel::bencode {

/// What a record did with one key: decoded it, or does not hold it.
enum class FieldOutcome { kOk, kMismatch, kFault, kUnknownKey };

struct ByteString {
  std::string bytes;
  bool operator==(const ByteString&) const = default;
};

struct RawValue {
  std::optional<std::string> bytes;
};

/// Parses an integer's text: optional sign, one or more digits, in range.
bool ParseInt64(std::string_view text, int64_t& value);

Outcome DecodeValue(Walker& w, int64_t& target);
Outcome DecodeValue(Walker& w, bool& target);
Outcome DecodeValue(Walker& w, std::string& target);
Outcome DecodeValue(Walker& w, ByteString& target);
Outcome DecodeValue(Walker& w, RawValue& target);
Outcome DecodeValue(Walker& w, std::optional<bool>& target);

/// Specialise for each record type with
///   static FieldOutcome DecodeField(Walker&, std::string_view key, R&);
/// and, optionally, to let a field skip a mismatched value,
///   static bool SkipsMismatch(std::string_view key);
/// and, optionally, to keep the raw bytes of a key it does not hold (one
/// written as a byte string; a key in another form is always dropped),
///   static void KeepUnknown(std::string_view key, std::string_view value, R&);
template <class R>
struct RecordFields;

template <class T>
concept Record = requires(Walker& w, std::string_view key, T& record) {
  { RecordFields<T>::DecodeField(w, key, record) } -> std::same_as<FieldOutcome>;
};

template <class T>
Outcome DecodeValue(Walker& w, std::vector<T>& target);
template <class T>
Outcome DecodeValue(Walker& w, std::optional<std::vector<T>>& target);
template <Record R>
Outcome DecodeValue(Walker& w, R& target);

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
FieldOutcome DecodeField(Walker& w, T& target) {
  return ToField(DecodeValue(w, target));
}

/// After a mismatch inside a list: drops the remaining elements and the
/// closing 'e', so that the whole list counts as consumed.
Outcome SkipRestOfList(Walker& w);

/// A list where a scalar or a record was wanted: each element goes into a
/// fresh target of that kind, and exactly one element gives the result.
template <class T>
Outcome DecodeSingleElementList(Walker& w, T& target) {
  if (!w.Open()) return Outcome::kFault;
  T result{};
  int count = 0;
  while (w.Peek() != 'e') {
    if (w.AtEnd()) return w.Fail("data ends inside a list");
    T fresh{};
    Outcome outcome = DecodeValue(w, fresh);
    if (outcome == Outcome::kFault) return outcome;
    if (outcome == Outcome::kMismatch) return SkipRestOfList(w);
    if (++count == 1) result = std::move(fresh);
  }
  w.Close();
  if (count != 1) return Outcome::kMismatch;
  target = std::move(result);
  return Outcome::kOk;
}

/// What a value of a kind other than the target's does with a list.
enum class ListFallback {
  kUnwrapSingleElement,  // a scalar target: a list of exactly one element stands for it
  kReadByCaller,         // a list target: the caller has read any list itself
};

/// The value found is not of the target's own kind: an integer is refused, a
/// byte string is a mismatch and a dictionary is dropped, leaving the target
/// as it was.
template <class T>
Outcome DecodeNonScalarFallback(Walker& w, T& target, ListFallback lists) {
  switch (w.Peek()) {
    case 'i': return w.Fail("integer where a list or record was wanted");
    case 'd': return w.SkipValue();
    case 'l':
      if (lists == ListFallback::kUnwrapSingleElement) return DecodeSingleElementList(w, target);
      break;
    default: break;
  }
  if (w.Peek() >= '0' && w.Peek() <= '9') {
    std::string_view ignored;
    return w.TakeString(ignored) ? Outcome::kMismatch : Outcome::kFault;
  }
  return w.Fail("no value begins with this byte");
}

template <class T>
Outcome DecodeValue(Walker& w, std::vector<T>& target) {
  if (w.Peek() != 'l') return DecodeNonScalarFallback(w, target, ListFallback::kReadByCaller);
  if (!w.Open()) return Outcome::kFault;
  std::vector<T> items;
  while (w.Peek() != 'e') {
    if (w.AtEnd()) return w.Fail("data ends inside a list");
    T& item = items.emplace_back();
    Outcome outcome = DecodeValue(w, item);
    if (outcome == Outcome::kFault) return outcome;
    if (outcome == Outcome::kMismatch) return SkipRestOfList(w);
  }
  w.Close();
  target = std::move(items);
  return Outcome::kOk;
}

template <class T>
Outcome DecodeValue(Walker& w, std::optional<std::vector<T>>& target) {
  // Only a list makes the field present; a dictionary leaves it as it was.
  if (w.Peek() != 'l') {
    std::vector<T> unused;
    return DecodeNonScalarFallback(w, unused, ListFallback::kReadByCaller);
  }
  std::vector<T> items;
  Outcome outcome = DecodeValue(w, items);
  if (outcome == Outcome::kOk) target = std::move(items);
  return outcome;
}

/// Reads one key of a record. Returns kOk with `ended` set, and the cursor
/// left on it, when an 'e' stands in the key's place.
Outcome DecodeRecordKey(Walker& w, std::string& key, bool& ended);

template <class R>
bool SkipsMismatch(std::string_view key) {
  if constexpr (requires { RecordFields<R>::SkipsMismatch(key); }) {
    return RecordFields<R>::SkipsMismatch(key);
  } else {
    return false;
  }
}

/// Passes over the value of a key the record does not hold, keeping its
/// bytes where the record keeps such keys and the key was a byte string.
template <class R>
Outcome SkipUnknownValue(Walker& w, std::string_view key, bool plain_key, R& target) {
  if constexpr (requires { RecordFields<R>::KeepUnknown(key, key, target); }) {
    if (plain_key) {
      std::string_view bytes;
      if (w.SkipValue(bytes) != Outcome::kOk) return Outcome::kFault;
      RecordFields<R>::KeepUnknown(key, bytes, target);
      return Outcome::kOk;
    }
  }
  return w.SkipValue();
}

template <class R>
Outcome DecodeRecordEntries(Walker& w, R& target) {
  if (!w.Open()) return Outcome::kFault;
  std::string key;
  for (;;) {
    bool ended = false;
    const bool plain_key = w.Peek() >= '0' && w.Peek() <= '9';
    if (DecodeRecordKey(w, key, ended) != Outcome::kOk) return Outcome::kFault;
    if (ended) break;
    if (w.Peek() == 'e' || w.AtEnd()) return w.Fail("key without a value");
    FieldOutcome field = RecordFields<R>::DecodeField(w, key, target);
    switch (field) {
      case FieldOutcome::kOk: break;
      case FieldOutcome::kUnknownKey:
        if (SkipUnknownValue(w, key, plain_key, target) != Outcome::kOk) return Outcome::kFault;
        break;
      case FieldOutcome::kMismatch:
        if (!SkipsMismatch<R>(key)) return w.Fail("value of the wrong type");
        break;
      case FieldOutcome::kFault: return Outcome::kFault;
    }
  }
  w.Close();
  return Outcome::kOk;
}

template <Record R>
Outcome DecodeValue(Walker& w, R& target) {
  if (w.Peek() == 'd') return DecodeRecordEntries(w, target);
  if (w.Peek() == 'l') return DecodeSingleElementList(w, target);
  if (w.Peek() == 'i') return w.Fail("integer where a dictionary was wanted");
  if (w.Peek() >= '0' && w.Peek() <= '9') {
    std::string_view ignored;
    return w.TakeString(ignored) ? Outcome::kMismatch : Outcome::kFault;
  }
  return w.Fail("no value begins with this byte");
}

/// Turns the outcome of a whole decoding into an error value.
Status FinishDecoding(const Walker& w, Outcome outcome, bool whole_buffer);

/// Decodes one value from the start of `bytes` into `target` and fails when
/// any byte is left after it; an empty buffer fails.
template <class T>
[[nodiscard]] Status DecodeBencodeBuffer(std::string_view bytes, T& target) {
  Walker w(bytes);
  Outcome outcome = DecodeValue(w, target);
  return FinishDecoding(w, outcome, true);
}

/// Decodes one value from the start of `bytes`; bytes after it are ignored.
/// `truncated`, when given, tells whether a failure was the data running out.
template <class T>
[[nodiscard]] Status DecodeBencodePrefix(std::string_view bytes, T& target,
                                         bool* truncated = nullptr) {
  Walker w(bytes);
  Outcome outcome = DecodeValue(w, target);
  if (truncated != nullptr) *truncated = outcome == Outcome::kFault && w.truncated();
  return FinishDecoding(w, outcome, false);
}

}  // namespace zarvel::bencode
