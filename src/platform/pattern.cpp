#include "platform/pattern.h"

#include <cstdint>

#include "platform/utf8.h"

namespace zarvel {
namespace {

// One character of a text: a code point for a valid UTF-8 sequence, or a
// value above every code point for a lone byte, so that both can be compared
// against class ranges without the two kinds meeting.
struct Char {
  uint32_t code = 0;
  size_t size = 0;
};

constexpr uint32_t kLoneByteBase = 0x110000;

Char DecodeChar(std::string_view text, size_t at) {
  const Utf8Char c = DecodeUtf8At(text, at);
  if (c.valid) return {c.code, c.width};
  return {kLoneByteBase + static_cast<uint8_t>(text[at]), 1};
}

// Reads one class character at `at` (escaped or not), advancing `at`.
// Returns an error text when none can be read there.
const char* ReadClassChar(std::string_view pattern, size_t& at, uint32_t& code) {
  if (at >= pattern.size()) return "unclosed \"[\"";
  if (pattern[at] == '-') return "class character starts with \"-\"";
  if (pattern[at] == ']') return "class range lacks its end";
  if (pattern[at] == '\\') {
    ++at;
    if (at >= pattern.size()) return "unclosed \"[\"";
  }
  Char c = DecodeChar(pattern, at);
  code = c.code;
  at += c.size;
  // A class must be closed by a "]" after its last member.
  return at >= pattern.size() ? "unclosed \"[\"" : nullptr;
}

struct ClassScan {
  const char* error = nullptr;  // set when the class is malformed
  size_t end = 0;               // just past the closing "]"
  bool matched = false;         // whether `subject` is in the class
};

// Scans the class whose "[" is at `open` and tests `subject` against it.
ClassScan ScanClass(std::string_view pattern, size_t open, uint32_t subject) {
  ClassScan scan;
  size_t at = open + 1;
  bool negated = at < pattern.size() && pattern[at] == '^';
  if (negated) ++at;
  if (at < pattern.size() && pattern[at] == ']') {
    scan.error = "empty class";
    return scan;
  }
  bool in_class = false;
  do {
    uint32_t low = 0;
    if ((scan.error = ReadClassChar(pattern, at, low)) != nullptr) return scan;
    uint32_t high = low;
    if (pattern[at] == '-') {
      ++at;
      if ((scan.error = ReadClassChar(pattern, at, high)) != nullptr) return scan;
    }
    in_class = in_class || (low <= subject && subject <= high);
  } while (pattern[at] != ']');
  scan.end = at + 1;
  scan.matched = in_class != negated;
  return scan;
}

// Matches the single-character item of `pattern` at `p` (anything but "*")
// against the character of `name` at `n`; on success advances both.
bool MatchItem(std::string_view pattern, size_t& p, std::string_view name, size_t& n) {
  if (n >= name.size()) return false;
  switch (pattern[p]) {
    case '?': {
      if (name[n] == '/') return false;
      n += DecodeChar(name, n).size;
      ++p;
      return true;
    }
    case '[': {
      if (name[n] == '/') return false;
      Char c = DecodeChar(name, n);
      ClassScan scan = ScanClass(pattern, p, c.code);
      if (scan.error != nullptr || !scan.matched) return false;
      n += c.size;
      p = scan.end;
      return true;
    }
    case '\\':
      if (p + 1 >= pattern.size()) return false;
      ++p;
      [[fallthrough]];
    default:
      if (pattern[p] != name[n]) return false;
      ++p;
      ++n;
      return true;
  }
}

}  // namespace

bool HasPatternChars(std::string_view text) {
  return text.find_first_of("*?[\\") != std::string_view::npos;
}

Status CheckPattern(std::string_view pattern) {
  for (size_t at = 0; at < pattern.size();) {
    if (pattern[at] == '[') {
      ClassScan scan = ScanClass(pattern, at, 0);
      if (scan.error != nullptr) return Status::Error(scan.error);
      at = scan.end;
    } else if (pattern[at] == '\\') {
      if (at + 1 >= pattern.size()) return Status::Error("\"\\\" at the end");
      at += 2;
    } else {
      ++at;
    }
  }
  return Status::Ok();
}

bool MatchPattern(std::string_view pattern, std::string_view name) {
  size_t p = 0;
  size_t n = 0;
  // Where to resume after the latest "*": the pattern just past it, and the
  // name position it has absorbed up to. Every item but "*" consumes a
  // fixed amount, so retrying only from the latest "*" finds every match.
  size_t star_p = std::string_view::npos;
  size_t star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      star_p = p;
      star_n = n;
    } else if (p < pattern.size() && MatchItem(pattern, p, name, n)) {
      // matched one item
    } else if (star_p != std::string_view::npos && name[star_n] != '/') {
      star_n += DecodeChar(name, star_n).size;
      p = star_p;
      n = star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace zarvel
