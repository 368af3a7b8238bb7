#include "torrent/bencode_decoder.h"

#include <limits>

namespace zarvel::bencode {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ParseInt64(std::string_view text, int64_t& value) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  // Accumulate as a negative number: its range reaches one further.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t result = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    int digit = c - '0';
    if (result < (kMin + digit) / 10) return false;
    result = result * 10 - digit;
  }
  if (!negative) {
    if (result == kMin) return false;
    result = -result;
  }
  value = result;
  return true;
}

Outcome SkipRestOfList(Walker& w) {
  while (w.Peek() != 'e') {
    if (w.SkipValue() != Outcome::kOk) return Outcome::kFault;
  }
  w.Close();
  return Outcome::kMismatch;
}

Outcome DecodeValue(Walker& w, int64_t& target) {
  if (w.Peek() != 'i')
    return DecodeNonScalarFallback(w, target, ListFallback::kUnwrapSingleElement);
  std::string_view text;
  if (!w.TakeInteger(text)) return Outcome::kFault;
  if (!ParseInt64(text, target)) return w.Fail("malformed or out-of-range integer");
  return Outcome::kOk;
}

Outcome DecodeValue(Walker& w, bool& target) {
  if (w.Peek() != 'i')
    return DecodeNonScalarFallback(w, target, ListFallback::kUnwrapSingleElement);
  std::string_view text;
  if (!w.TakeInteger(text)) return Outcome::kFault;
  if (text.empty()) return w.Fail("empty integer");
  target = text != "0";
  return Outcome::kOk;
}

Outcome DecodeValue(Walker& w, std::string& target) {
  if (!IsDigit(w.Peek())) {
    if (w.Peek() == 'i') return w.Fail("integer where a byte string was wanted");
    return DecodeNonScalarFallback(w, target, ListFallback::kUnwrapSingleElement);
  }
  std::string_view bytes;
  if (!w.TakeString(bytes)) return Outcome::kFault;
  target.assign(bytes);
  return Outcome::kOk;
}

Outcome DecodeValue(Walker& w, ByteString& target) {
  if (IsDigit(w.Peek())) return DecodeValue(w, target.bytes);
  if (w.Peek() != 'l') return DecodeNonScalarFallback(w, target, ListFallback::kReadByCaller);
  // A list of integers 0 to 255, digits only, one byte each.
  if (!w.Open()) return Outcome::kFault;
  std::string bytes;
  while (w.Peek() != 'e') {
    if (w.Peek() != 'i') {
      if (w.AtEnd()) return w.Fail("data ends inside a list");
      if (w.SkipValue() != Outcome::kOk) return Outcome::kFault;
      return SkipRestOfList(w);
    }
    std::string_view text;
    if (!w.TakeInteger(text)) return Outcome::kFault;
    int value = 0;
    if (text.empty() || text.size() > 3) return w.Fail("byte out of range");
    for (char c : text) {
      if (!IsDigit(c)) return w.Fail("byte is not plain digits");
      value = value * 10 + (c - '0');
    }
    if (value > 255) return w.Fail("byte out of range");
    bytes.push_back(static_cast<char>(value));
  }
  w.Close();
  target.bytes = std::move(bytes);
  return Outcome::kOk;
}

Outcome DecodeValue(Walker& w, RawValue& target) {
  std::string_view bytes;
  if (w.CaptureValue(bytes) != Outcome::kOk) return Outcome::kFault;
  target.bytes.emplace(bytes);
  return Outcome::kOk;
}

Outcome DecodeValue(Walker& w, std::optional<bool>& target) {
  // The flag turns present as soon as its key is met, whatever follows.
  if (!target.has_value()) target = false;
  return DecodeValue(w, *target);
}

Outcome DecodeRecordKey(Walker& w, std::string& key, bool& ended) {
  if (w.Peek() == 'e') {
    ended = true;
    return Outcome::kOk;
  }
  if (w.AtEnd()) return w.Fail("data ends inside a dictionary");
  key.clear();
  Outcome outcome = DecodeValue(w, key);
  if (outcome == Outcome::kMismatch) return w.Fail("dictionary key of the wrong type");
  return outcome;
}

Status FinishDecoding(const Walker& w, Outcome outcome, bool whole_buffer) {
  if (outcome == Outcome::kMismatch) return Status::Error("value of the wrong type");
  if (outcome == Outcome::kFault) {
    return Status::Error(w.fault() != nullptr ? w.fault() : "malformed data");
  }
  if (whole_buffer && !w.AtEnd()) return Status::Error("bytes left after the value");
  return Status::Ok();
}

}  // namespace zarvel::bencode
