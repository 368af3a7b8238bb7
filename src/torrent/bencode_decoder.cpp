#include "torrent/bencode_decoder.h"

#include <limits>

namespace zarvel::bencode {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Optional sign and one or more digits, of any size: the form of an integer
// that is read only to be dropped.
bool IsIntegerSyntax(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

}  // namespace

Outcome Decoder::Fail(const char* reason) {
  if (fault_ == nullptr) {
    fault_ = reason;
    truncated_ = AtEnd();
  }
  return Outcome::kFault;
}

Outcome Decoder::FailAtEnd(const char* reason) {
  if (fault_ == nullptr) {
    fault_ = reason;
    truncated_ = true;
  }
  return Outcome::kFault;
}

bool Decoder::Enter() { return ++depth_ <= kMaxDepth; }

bool Decoder::TakeIntegerText(std::string_view& text) {
  size_t start = pos_ + 1;
  size_t end = start < data_.size() ? data_.find('e', start) : std::string_view::npos;
  if (end == std::string_view::npos) {
    FailAtEnd("data ends inside an integer");
    return false;
  }
  text = data_.substr(start, end - start);
  pos_ = end + 1;
  return true;
}

bool Decoder::TakeString(std::string_view& bytes) {
  constexpr uint64_t kMaxLength = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t length = 0;
  size_t at = pos_;
  while (at < data_.size() && IsDigit(data_[at])) {
    uint64_t digit = static_cast<uint64_t>(data_[at] - '0');
    if (length > (kMaxLength - digit) / 10) {
      Fail("byte string length out of range");
      return false;
    }
    length = length * 10 + digit;
    ++at;
  }
  if (at >= data_.size()) {
    FailAtEnd("data ends inside a byte string length");
    return false;
  }
  if (data_[at] != ':') {
    Fail("byte string length holds a byte that is not a digit");
    return false;
  }
  ++at;
  // A declared length is honoured only as far as the data reaches, so a
  // small input cannot make anything reserve memory for a huge one.
  if (length > data_.size() - at) {
    FailAtEnd("data ends inside a byte string");
    return false;
  }
  bytes = data_.substr(at, static_cast<size_t>(length));
  pos_ = at + static_cast<size_t>(length);
  return true;
}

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

Outcome SkipFreeValue(Decoder& d) {
  // Iterative, so that nesting costs a byte per level instead of a stack
  // frame. in_dict[k] tells whether level k is a dictionary; expect_key
  // whether the innermost dictionary waits for a key.
  static thread_local bool in_dict[kMaxDepth + 1];
  int depth = 0;
  bool expect_key = false;
  do {
    if (depth > 0 && d.Peek() == 'e') {
      d.Advance();
      --depth;
      expect_key = depth > 0 && in_dict[depth];
      continue;
    }
    char c = d.Peek();
    if (depth > 0 && in_dict[depth] && expect_key) {
      if (!IsDigit(c)) {
        return d.Fail(d.AtEnd() ? "data ends inside a dictionary"
                                : "dictionary key is not a byte string");
      }
      std::string_view key;
      if (!d.TakeString(key)) return Outcome::kFault;
      // A key right before the closing 'e' is dropped with its dictionary.
      expect_key = false;
      if (d.Peek() == 'e') {
        d.Advance();
        --depth;
        expect_key = depth > 0 && in_dict[depth];
      }
      continue;
    }
    if (c == 'i') {
      std::string_view text;
      if (!d.TakeIntegerText(text)) return Outcome::kFault;
      if (!IsIntegerSyntax(text)) return d.Fail("malformed integer");
    } else if (IsDigit(c)) {
      std::string_view bytes;
      if (!d.TakeString(bytes)) return Outcome::kFault;
    } else if (c == 'l' || c == 'd') {
      if (depth == kMaxDepth) return d.Fail("nesting too deep");
      d.Advance();
      in_dict[++depth] = c == 'd';
      expect_key = c == 'd';
      continue;
    } else {
      return d.Fail(d.AtEnd() ? "data ends where a value must begin"
                              : "no value begins with this byte");
    }
    // A value inside a dictionary is followed by the next key.
    expect_key = depth > 0 && in_dict[depth];
  } while (depth > 0);
  return Outcome::kOk;
}

Outcome DropDictionary(Decoder& d) { return SkipFreeValue(d); }

Outcome SkipRestOfList(Decoder& d) {
  while (d.Peek() != 'e') {
    if (SkipFreeValue(d) != Outcome::kOk) return Outcome::kFault;
  }
  d.Advance();
  d.Leave();
  return Outcome::kMismatch;
}

Outcome CaptureRaw(Decoder& d, std::string_view& bytes) {
  size_t start = d.position();
  int depth = 0;
  do {
    char c = d.Peek();
    if (depth > 0 && c == 'e') {
      d.Advance();
      --depth;
      continue;
    }
    if (c == 'i') {
      std::string_view unexamined;
      if (!d.TakeIntegerText(unexamined)) return Outcome::kFault;
    } else if (IsDigit(c)) {
      std::string_view unused;
      if (!d.TakeString(unused)) return Outcome::kFault;
    } else if (c == 'l' || c == 'd') {
      if (depth == kMaxDepth) return d.Fail("nesting too deep");
      d.Advance();
      ++depth;
    } else {
      return d.Fail(d.AtEnd() ? "data ends inside a value" : "no value begins with this byte");
    }
  } while (depth > 0);
  bytes = d.Slice(start, d.position());
  return Outcome::kOk;
}

Outcome DecodeValue(Decoder& d, int64_t& target) {
  if (d.Peek() != 'i') return DecodeNonScalarFallback(d, target, true);
  std::string_view text;
  if (!d.TakeIntegerText(text)) return Outcome::kFault;
  if (!ParseInt64(text, target)) return d.Fail("malformed or out-of-range integer");
  return Outcome::kOk;
}

Outcome DecodeValue(Decoder& d, bool& target) {
  if (d.Peek() != 'i') return DecodeNonScalarFallback(d, target, true);
  std::string_view text;
  if (!d.TakeIntegerText(text)) return Outcome::kFault;
  if (text.empty()) return d.Fail("empty integer");
  target = text != "0";
  return Outcome::kOk;
}

Outcome DecodeValue(Decoder& d, std::string& target) {
  if (!IsDigit(d.Peek())) {
    if (d.Peek() == 'i') return d.Fail("integer where a byte string was wanted");
    return DecodeNonScalarFallback(d, target, true);
  }
  std::string_view bytes;
  if (!d.TakeString(bytes)) return Outcome::kFault;
  target.assign(bytes);
  return Outcome::kOk;
}

Outcome DecodeValue(Decoder& d, ByteString& target) {
  if (IsDigit(d.Peek())) return DecodeValue(d, target.bytes);
  if (d.Peek() != 'l') return DecodeNonScalarFallback(d, target, false);
  // A list of integers 0 to 255, digits only, one byte each.
  if (!d.Enter()) return d.Fail("nesting too deep");
  d.Advance();
  std::string bytes;
  while (d.Peek() != 'e') {
    if (d.Peek() != 'i') {
      if (d.AtEnd()) return d.Fail("data ends inside a list");
      if (SkipFreeValue(d) != Outcome::kOk) return Outcome::kFault;
      return SkipRestOfList(d);
    }
    std::string_view text;
    if (!d.TakeIntegerText(text)) return Outcome::kFault;
    int value = 0;
    if (text.empty() || text.size() > 3) return d.Fail("byte out of range");
    for (char c : text) {
      if (!IsDigit(c)) return d.Fail("byte is not plain digits");
      value = value * 10 + (c - '0');
    }
    if (value > 255) return d.Fail("byte out of range");
    bytes.push_back(static_cast<char>(value));
  }
  d.Advance();
  d.Leave();
  target.bytes = std::move(bytes);
  return Outcome::kOk;
}

Outcome DecodeValue(Decoder& d, RawValue& target) {
  std::string_view bytes;
  if (CaptureRaw(d, bytes) != Outcome::kOk) return Outcome::kFault;
  target.bytes.emplace(bytes);
  return Outcome::kOk;
}

Outcome DecodeValue(Decoder& d, std::optional<bool>& target) {
  // The flag turns present as soon as its key is met, whatever follows.
  if (!target.has_value()) target = false;
  return DecodeValue(d, *target);
}

Outcome DecodeRecordKey(Decoder& d, std::string& key, bool& ended) {
  if (d.Peek() == 'e') {
    d.Advance();
    ended = true;
    return Outcome::kOk;
  }
  if (d.AtEnd()) return d.Fail("data ends inside a dictionary");
  key.clear();
  Outcome outcome = DecodeValue(d, key);
  if (outcome == Outcome::kMismatch) return d.Fail("dictionary key of the wrong type");
  return outcome;
}

Status FinishDecoding(const Decoder& d, Outcome outcome, bool whole_buffer) {
  if (outcome == Outcome::kMismatch) return Status::Error("value of the wrong type");
  if (outcome == Outcome::kFault) {
    return Status::Error(d.fault() != nullptr ? d.fault() : "malformed data");
  }
  if (whole_buffer && !d.AtEnd()) return Status::Error("bytes left after the value");
  return Status::Ok();
}

}  // namespace zarvel::bencode
