#include "torrent/bencode_walker.h"

#include <cstdint>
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

Outcome Walker::Fail(const char* reason) {
  if (fault_ == nullptr) {
    fault_ = reason;
    truncated_ = AtEnd();
  }
  return Outcome::kFault;
}

void Walker::FailAtEnd(const char* reason) {
  if (fault_ == nullptr) {
    fault_ = reason;
    truncated_ = true;
  }
}

bool Walker::TakeInteger(std::string_view& text) {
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

bool Walker::TakeString(std::string_view& bytes) {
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

bool Walker::Open() {
  if (height_ >= kMaxDepth) {
    Fail("nesting too deep");
    return false;
  }
  Push(Peek());
  return true;
}

void Walker::Push(char c) {
  stack_[height_++] = c;
  ++pos_;
}

void Walker::Close() {
  --height_;
  ++pos_;
}

Outcome Walker::SkipValue() { return WalkValue(WalkRules::kFree); }

Outcome Walker::SkipValue(std::string_view& bytes) { return WalkValue(WalkRules::kFree, bytes); }

Outcome Walker::CaptureValue(std::string_view& bytes) { return WalkValue(WalkRules::kRaw, bytes); }

Outcome Walker::WalkValue(WalkRules rules, std::string_view& bytes) {
  size_t start = pos_;
  if (WalkValue(rules) != Outcome::kOk) return Outcome::kFault;
  bytes = data_.substr(start, pos_ - start);
  return Outcome::kOk;
}

Outcome Walker::WalkValue(WalkRules rules) {
  // Iterative over the walker's own stack, so that nesting costs a byte per
  // level instead of a stack frame. `expect_key` tells whether the innermost
  // dictionary waits for a key; raw capture never pairs entries, so it never
  // waits for one.
  const bool free = rules == WalkRules::kFree;
  const int floor = height_;
  bool expect_key = false;
  do {
    if (height_ > floor && Peek() == 'e') {
      Close();
      expect_key = free && InDictionaryAbove(floor);
      continue;
    }
    char c = Peek();
    if (expect_key) {
      if (!IsDigit(c)) {
        return Fail(AtEnd() ? "data ends inside a dictionary"
                            : "dictionary key is not a byte string");
      }
      std::string_view key;
      if (!TakeString(key)) return Outcome::kFault;
      // A key right before the closing 'e' is dropped with its dictionary.
      expect_key = false;
      if (Peek() == 'e') {
        Close();
        expect_key = InDictionaryAbove(floor);
      }
      continue;
    }
    if (c == 'i') {
      std::string_view text;
      if (!TakeInteger(text)) return Outcome::kFault;
      if (free && !IsIntegerSyntax(text)) return Fail("malformed integer");
    } else if (IsDigit(c)) {
      std::string_view bytes;
      if (!TakeString(bytes)) return Outcome::kFault;
    } else if (c == 'l' || c == 'd') {
      if (height_ - floor == kMaxDepth) return Fail("nesting too deep");
      Push(c);
      expect_key = free && c == 'd';
      continue;
    } else {
      return Fail(AtEnd() ? "data ends where a value must begin"
                          : "no value begins with this byte");
    }
    // A value inside a dictionary is followed by the next key.
    expect_key = free && InDictionaryAbove(floor);
  } while (height_ > floor);
  return Outcome::kOk;
}

}  // namespace zarvel::bencode
