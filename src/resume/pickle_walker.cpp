#include "resume/pickle_walker.h"

#include <array>
#include <cstdint>
#include <string>

#include "resume/pickle_stack.h"

namespace zarvel::pickle {
namespace {

// How far an opcode's argument reaches.
enum class Arg : uint8_t {
  kUnknown,   // not an opcode of protocols 0 to 2
  kNone,      // no argument
  kLine,      // up to and including the next '\n'
  kTwoLines,  // two such lines
  kFixed1,
  kFixed2,
  kFixed4,
  kFixed8,
  kCount1,          // 1-byte length, then that many bytes
  kCount4Signed,    // 4-byte signed length, then that many bytes
  kCount4Unsigned,  // 4-byte unsigned length, then that many bytes
  kProto,           // 1-byte protocol number
  kStop,
};

constexpr std::array<Arg, 256> MakeArgs() {
  std::array<Arg, 256> args{};
  auto set = [&args](char op, Arg arg) { args[static_cast<uint8_t>(op)] = arg; };
  // Protocol 0.
  for (char op : {'(', 'N', '0', '1', '2', 'R', 'a', 'b', 'd', 'e', 'l', 's', 't', 'u'}) {
    set(op, Arg::kNone);
  }
  for (char op : {'F', 'I', 'L', 'P', 'S', 'V', 'g', 'p'}) set(op, Arg::kLine);
  set('c', Arg::kTwoLines);
  set('i', Arg::kTwoLines);
  set('.', Arg::kStop);
  // Protocol 1.
  for (char op : {'Q', '}', ']', ')', 'o'}) set(op, Arg::kNone);
  set('K', Arg::kFixed1);
  set('h', Arg::kFixed1);
  set('q', Arg::kFixed1);
  set('M', Arg::kFixed2);
  set('J', Arg::kFixed4);
  set('j', Arg::kFixed4);
  set('r', Arg::kFixed4);
  set('G', Arg::kFixed8);
  set('U', Arg::kCount1);
  set('T', Arg::kCount4Signed);
  set('X', Arg::kCount4Unsigned);
  // Protocol 2.
  set('\x80', Arg::kProto);
  for (char op : {'\x81', '\x85', '\x86', '\x87', '\x88', '\x89'}) set(op, Arg::kNone);
  set('\x82', Arg::kFixed1);
  set('\x83', Arg::kFixed2);
  set('\x84', Arg::kFixed4);
  set('\x8a', Arg::kCount1);        // LONG1
  set('\x8b', Arg::kCount4Signed);  // LONG4
  return args;
}

constexpr std::array<Arg, 256> kArgs = MakeArgs();

uint32_t ReadLittleEndian32(std::string_view bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

Status Truncated() { return Status::Error("the pickle ends inside an opcode"); }

// Moves `at` past a line and its '\n'.
Status SkipLine(std::string_view pickle, size_t& at) {
  size_t newline = pickle.find('\n', at);
  if (newline == std::string_view::npos) return Truncated();
  at = newline + 1;
  return Status::Ok();
}

Status SkipFixed(std::string_view pickle, size_t count, size_t& at) {
  if (pickle.size() - at < count) return Truncated();
  at += count;
  return Status::Ok();
}

// Moves `at` past a length and the bytes it counts.
Status SkipCounted(std::string_view pickle, Arg arg, size_t& at) {
  size_t width = arg == Arg::kCount1 ? 1 : 4;
  if (pickle.size() - at < width) return Truncated();
  uint64_t count = width == 1 ? static_cast<uint8_t>(pickle[at]) : ReadLittleEndian32(pickle, at);
  if (arg == Arg::kCount4Signed && count > INT32_MAX) {
    return Status::Error("a negative length in the pickle");
  }
  at += width;
  if (pickle.size() - at < count) return Truncated();
  at += count;
  return Status::Ok();
}

Status SkipArgument(std::string_view pickle, Arg arg, size_t& at) {
  switch (arg) {
    case Arg::kNone: return Status::Ok();
    case Arg::kLine: return SkipLine(pickle, at);
    case Arg::kTwoLines: {
      Status first = SkipLine(pickle, at);
      return first.ok() ? SkipLine(pickle, at) : first;
    }
    case Arg::kFixed1: return SkipFixed(pickle, 1, at);
    case Arg::kFixed2: return SkipFixed(pickle, 2, at);
    case Arg::kFixed4: return SkipFixed(pickle, 4, at);
    case Arg::kFixed8: return SkipFixed(pickle, 8, at);
    case Arg::kCount1:
    case Arg::kCount4Signed:
    case Arg::kCount4Unsigned: return SkipCounted(pickle, arg, at);
    case Arg::kProto:
      if (at >= pickle.size()) return Truncated();
      if (static_cast<uint8_t>(pickle[at]) > 2) {
        return Status::Error("a pickle protocol above 2");
      }
      ++at;
      return Status::Ok();
    case Arg::kUnknown:
    case Arg::kStop: break;
  }
  return Status::Error("an opcode this walker does not know");
}

bool IsText(char op, TextOpcode& opcode) {
  switch (op) {
    case 'S': opcode = TextOpcode::kString; return true;
    case 'U': opcode = TextOpcode::kShortBinString; return true;
    case 'T': opcode = TextOpcode::kBinString; return true;
    case 'V': opcode = TextOpcode::kUnicode; return true;
    case 'X': opcode = TextOpcode::kBinUnicode; return true;
    default: return false;
  }
}

// The argument of a text opcode that spans [begin, end).
std::string_view StoredText(std::string_view pickle, TextOpcode opcode, size_t begin, size_t end) {
  switch (opcode) {
    case TextOpcode::kString:
    case TextOpcode::kUnicode: return pickle.substr(begin + 1, end - begin - 2);
    case TextOpcode::kShortBinString: return pickle.substr(begin + 2, end - begin - 2);
    case TextOpcode::kBinString:
    case TextOpcode::kBinUnicode: break;
  }
  return pickle.substr(begin + 5, end - begin - 5);
}

}  // namespace

Result<std::vector<TextOp>> FindTexts(std::string_view pickle) {
  std::vector<TextOp> texts;
  StackCheck check;
  size_t at = 0;
  while (at < pickle.size()) {
    size_t begin = at;
    char op = pickle[at++];
    Arg arg = kArgs[static_cast<uint8_t>(op)];
    if (arg == Arg::kStop) {
      if (at != pickle.size()) return Status::Error("bytes after the end of the pickle");
      Status stopped = check.Apply(op, {});
      if (!stopped.ok()) return stopped;
      return texts;
    }
    if (arg == Arg::kUnknown) {
      return Status::Error("opcode 0x" + std::string(1, "0123456789abcdef"[(op >> 4) & 0xf]) +
                           "0123456789abcdef"[op & 0xf] + " at byte " + std::to_string(begin) +
                           " is not one of pickle protocols 0 to 2");
    }
    Status skipped = SkipArgument(pickle, arg, at);
    if (skipped.ok()) skipped = check.Apply(op, pickle.substr(begin + 1, at - begin - 1));
    if (!skipped.ok()) return skipped;
    TextOpcode opcode;
    if (IsText(op, opcode)) {
      texts.push_back(TextOp{opcode, begin, at, StoredText(pickle, opcode, begin, at)});
    }
  }
  return Status::Error("the pickle ends without its STOP opcode");
}

}  // namespace zarvel::pickle
