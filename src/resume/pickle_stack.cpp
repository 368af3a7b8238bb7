#include "resume/pickle_stack.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/utf8.h"
#include "resume/pickle_text.h"
#include "resume/pickle_walker.h"

namespace zarvel::pickle {
namespace {

Status Underflow() {
  return Status::Error("the pickle takes more from its stack than it put there");
}

Status Refused(const char* what) { return Status::Error(std::string("a pickle with ") + what); }

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

// Python's int(text, 0) up to the first NUL, as PyLong_FromString reads a
// line: blanks around, a sign, a base prefix, digits with single
// underscores between them, no leading zero before a decimal that is not 0.
bool IsPythonInt(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) ++at;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  int base = 10;
  bool underscore_ok = false;
  if (text.size() - at >= 2 && text[at] == '0') {
    const char prefix = static_cast<char>(text[at + 1] | 0x20);
    base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : prefix == 'b' ? 2 : 10;
    if (base != 10) {
      at += 2;
      underscore_ok = true;
    }
  }
  const size_t first = at;
  bool nonzero = false;
  size_t digits = 0;
  for (; at < text.size() && !IsBlank(text[at]); ++at) {
    if (text[at] == '_') {
      if (!underscore_ok) return false;
      underscore_ok = false;
      continue;
    }
    const int value = DigitValue(text[at]);
    if (value < 0 || value >= base) return false;
    nonzero = nonzero || value != 0;
    ++digits;
    underscore_ok = true;
  }
  if (digits == 0 || !underscore_ok) return false;
  if (base == 10 && text[first] == '0' && nonzero) return false;
  while (at < text.size() && IsBlank(text[at])) ++at;
  return at == text.size();
}

// INT's line: C's strtol in base 0 up to the '\n' or a NUL, else Python's int.
bool IsIntLine(std::string_view line) {
  const std::string text(line);
  char* end = nullptr;
  errno = 0;
  (void)std::strtol(text.c_str(), &end, 0);
  if (errno == 0 && (*end == '\n' || *end == '\0')) return true;
  return IsPythonInt(line);
}

// LONG's line: Python's int, an 'L' before the '\n' dropped.
bool IsLongLine(std::string_view line) {
  if (line.size() >= 2 && line[line.size() - 2] == 'L') line = line.substr(0, line.size() - 2);
  return IsPythonInt(line);
}

// FLOAT's line: PyOS_string_to_double, which takes no blanks, no hexadecimal
// and no value beyond a double's range.
bool IsFloatLine(std::string_view line) {
  const std::string text(line);
  if (text.empty() || IsBlank(text[0]) || text.find_first_of("xX") != std::string::npos) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (errno == ERANGE && std::isinf(value)) return false;
  return end != text.c_str() && (*end == '\n' || *end == '\0');
}

// UTF-8 as Python's decoder reads it; with `surrogates`, the encoded forms of
// U+D800 to U+DFFF pass as well ("surrogatepass").
bool IsUtf8(std::string_view text, bool surrogates) {
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (surrogates && lead == 0xED && text.size() - at >= 3 &&
        (static_cast<unsigned char>(text[at + 1]) & 0xE0) == 0xA0 &&
        (static_cast<unsigned char>(text[at + 2]) & 0xC0) == 0x80) {
      at += 3;
      continue;
    }
    const Utf8Char ch = DecodeUtf8At(text, at);
    if (!ch.valid) return false;
    at += ch.width;
  }
  return true;
}

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// A module or class name line of GLOBAL and INST: not empty, strict UTF-8.
bool IsNameLine(std::string_view line) {
  return line.size() >= 2 && IsUtf8(line.substr(0, line.size() - 1), false);
}

uint64_t LittleEndian(std::string_view bytes) {
  uint64_t value = 0;
  for (size_t i = bytes.size(); i > 0; --i) {
    value = value << 8 | static_cast<uint8_t>(bytes[i - 1]);
  }
  return value;
}

// A PUT or GET line: a decimal index, as PyLong_FromString reads it in base 10.
bool ParseIndexLine(std::string_view line, uint64_t& index) {
  std::string_view text = line.substr(0, line.size() - 1);
  text = text.substr(0, text.find('\0'));
  size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) ++at;
  if (at < text.size() && text[at] == '+') ++at;
  size_t digits = 0;
  index = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
    if (index > (UINT64_MAX - 9) / 10) return false;
    index = index * 10 + static_cast<uint64_t>(text[at] - '0');
  }
  while (at < text.size() && IsBlank(text[at])) ++at;
  return digits > 0 && at == text.size();
}

}  // namespace

Status StackCheck::PopMark(size_t& mark) {
  if (marks_.empty()) return Refused("an opcode that needs a MARK and has none");
  mark = marks_.back();
  marks_.pop_back();
  return Status::Ok();
}

Status StackCheck::Push(Kind kind) {
  stack_.push_back(kind);
  return Status::Ok();
}

Status StackCheck::PushFromMark(Kind kind) {
  size_t mark = 0;
  Status popped = PopMark(mark);
  if (!popped.ok()) return popped;
  stack_.resize(mark);
  return Push(kind);
}

Status StackCheck::ApplyScalar(char op, std::string_view arg) {
  // Python takes an empty line of these for a truncated pickle.
  if ((op == 'I' || op == 'L' || op == 'F') && arg.size() < 2) return Refused("an empty number");
  if (op == 'I' && !IsIntLine(arg)) return Refused("an INT that does not parse");
  if (op == 'L' && !IsLongLine(arg)) return Refused("a LONG that does not parse");
  if (op == 'F' && !IsFloatLine(arg)) return Refused("a FLOAT that does not parse");
  return Push(Kind::kScalar);
}

Status StackCheck::ApplyText(char op, std::string_view arg) {
  TextOp text{TextOpcode::kString, 0, 0, arg.substr(0, arg.size() - 1)};
  if (op == 'V') text = TextOp{TextOpcode::kUnicode, 0, 0, arg.substr(0, arg.size() - 1)};
  if (op == 'U') text = TextOp{TextOpcode::kShortBinString, 0, 0, arg.substr(1)};
  if (op == 'T') text = TextOp{TextOpcode::kBinString, 0, 0, arg.substr(4)};
  if (op == 'X') {
    if (!IsUtf8(arg.substr(4), true)) return Refused("a unicode text that is not UTF-8");
    return Push(Kind::kText);
  }
  Result<std::string> decoded = DecodeText(text);
  if (!decoded.ok()) return decoded.status();
  // Python 3 reads the byte strings of Python 2 as ASCII texts.
  if (op != 'V' && !IsAscii(decoded.value())) return Refused("a byte string that is not ASCII");
  return Push(Kind::kText);
}

Status StackCheck::Append(size_t mark) {
  if (mark > stack_.size() || mark <= Fence()) return Underflow();
  if (mark == stack_.size()) return Status::Ok();
  const Kind target = stack_[mark - 1];
  if (target != Kind::kList && target != Kind::kObject) return Refused("an APPEND to a non-list");
  stack_.resize(mark);
  return Status::Ok();
}

Status StackCheck::CheckPairs(Kind target, size_t mark) const {
  if ((stack_.size() - mark) % 2 != 0) return Refused("an odd number of items for a dictionary");
  for (size_t key = mark; key < stack_.size(); key += 2) {
    const Kind kind = stack_[key];
    const bool fits = target == Kind::kObject ||
                      (target == Kind::kDict && kind != Kind::kList && kind != Kind::kDict) ||
                      (target == Kind::kList && kind == Kind::kScalar);
    if (!fits) return Refused("an item that its dictionary does not take");
  }
  return Status::Ok();
}

Status StackCheck::SetItems(size_t mark) {
  if (mark > stack_.size() || mark <= Fence()) return Underflow();
  if (mark == stack_.size()) return Status::Ok();
  Status paired = CheckPairs(stack_[mark - 1], mark);
  if (!paired.ok()) return paired;
  stack_.resize(mark);
  return Status::Ok();
}

Status StackCheck::ApplyContainer(char op) {
  size_t mark = 0;
  switch (op) {
    case ']': return Push(Kind::kList);
    case '}': return Push(Kind::kDict);
    case ')': return Push(Kind::kTuple);
    case 'l': return PushFromMark(Kind::kList);
    case 't': return PushFromMark(Kind::kTuple);
    case 'd': {
      Status popped = PopMark(mark);
      if (popped.ok()) popped = CheckPairs(Kind::kDict, mark);
      if (!popped.ok()) return popped;
      stack_.resize(mark);
      return Push(Kind::kDict);
    }
    case '\x85':
    case '\x86':
    case '\x87': {
      const size_t count = op == '\x85' ? 1 : op == '\x86' ? 2 : 3;
      if (!Holds(count)) return Underflow();
      stack_.resize(stack_.size() - count);
      return Push(Kind::kTuple);
    }
    case 'a': return Holds(2) ? Append(stack_.size() - 1) : Underflow();
    case 's': return Holds(3) ? SetItems(stack_.size() - 2) : Underflow();
    case 'e':
    case 'u': {
      Status popped = PopMark(mark);
      if (!popped.ok()) return popped;
      return op == 'e' ? Append(mark) : SetItems(mark);
    }
    default: break;
  }
  return Refused("an unknown container opcode");
}

Status StackCheck::Put(uint64_t index) {
  if (!Holds(1)) return Underflow();
  memo_[index] = stack_.back();
  return Status::Ok();
}

Status StackCheck::Get(uint64_t index) {
  auto found = memo_.find(index);
  if (found == memo_.end()) return Refused("a memo index that was never stored");
  return Push(found->second);
}

Status StackCheck::ApplyMemo(char op, std::string_view arg) {
  uint64_t index = 0;
  if ((op == 'p' || op == 'g') && (arg.size() < 2 || !ParseIndexLine(arg, index))) {
    return Refused("a memo index that does not parse");
  }
  if (op == 'q' || op == 'h' || op == 'r' || op == 'j') index = LittleEndian(arg);
  return op == 'p' || op == 'q' || op == 'r' ? Put(index) : Get(index);
}

Status StackCheck::ApplyObject(char op, std::string_view arg) {
  size_t mark = 0;
  switch (op) {
    case 'c':
    case 'i': {
      const size_t newline = arg.find('\n');
      if (!IsNameLine(arg.substr(0, newline + 1)) || !IsNameLine(arg.substr(newline + 1))) {
        return Refused("a class name that is empty or not UTF-8");
      }
      return op == 'c' ? Push(Kind::kObject) : PushFromMark(Kind::kObject);
    }
    case 'o': {
      Status popped = PopMark(mark);
      if (!popped.ok()) return popped;
      if (stack_.size() <= mark || stack_[mark] != Kind::kObject) {
        return Refused("an OBJ without a class");
      }
      stack_.resize(mark);
      return Push(Kind::kObject);
    }
    case 'R':
    case '\x81':
      if (!Holds(2)) return Underflow();
      if (stack_.back() != Kind::kTuple || stack_[stack_.size() - 2] != Kind::kObject) {
        return Refused("a call that is not a class or function with a tuple");
      }
      stack_.pop_back();
      stack_.back() = Kind::kObject;
      return Status::Ok();
    case 'b':
      if (!Holds(2)) return Underflow();
      if (stack_[stack_.size() - 2] != Kind::kObject) return Refused("a BUILD of a non-object");
      stack_.pop_back();
      return Status::Ok();
    default: break;
  }
  return Refused("an unknown object opcode");
}

Status StackCheck::ApplyStackOp(char op) {
  size_t mark = 0;
  switch (op) {
    case '(': marks_.push_back(stack_.size()); return Status::Ok();
    case '0':
      if (!marks_.empty() && marks_.back() == stack_.size()) {
        marks_.pop_back();
        return Status::Ok();
      }
      if (!Holds(1)) return Underflow();
      stack_.pop_back();
      return Status::Ok();
    case '1': {
      Status popped = PopMark(mark);
      if (popped.ok()) stack_.resize(mark);
      return popped;
    }
    case '2': return Holds(1) ? Push(stack_.back()) : Underflow();
    case '.': return Holds(1) ? Status::Ok() : Underflow();
    default: break;
  }
  return Refused("an unknown stack opcode");
}

Status StackCheck::Apply(char op, std::string_view arg) {
  switch (op) {
    case '\x80': return Status::Ok();
    case 'N':
    case '\x88':
    case '\x89':
    case 'I':
    case 'J':
    case 'K':
    case 'M':
    case 'L':
    case 'F':
    case 'G':
    case '\x8a':
    case '\x8b': return ApplyScalar(op, arg);
    case 'S':
    case 'U':
    case 'T':
    case 'V':
    case 'X': return ApplyText(op, arg);
    case ']':
    case '}':
    case ')':
    case 'l':
    case 't':
    case 'd':
    case '\x85':
    case '\x86':
    case '\x87':
    case 'a':
    case 's':
    case 'e':
    case 'u': return ApplyContainer(op);
    case 'p':
    case 'q':
    case 'r':
    case 'g':
    case 'h':
    case 'j': return ApplyMemo(op, arg);
    case 'c':
    case 'i':
    case 'o':
    case 'R':
    case '\x81':
    case 'b': return ApplyObject(op, arg);
    case '(':
    case '0':
    case '1':
    case '2':
    case '.': return ApplyStackOp(op);
    default: break;
  }
  // PERSID and BINPERSID need a persistent_load that Deluge does not give,
  // and EXT1 to EXT4 an extension registry that holds nothing.
  return Refused("an opcode that Python refuses without help from the caller");
}

}  // namespace zarvel::pickle
