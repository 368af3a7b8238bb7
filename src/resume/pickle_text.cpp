#include "resume/pickle_text.h"

#include <cstdint>

#include "platform/utf8.h"

namespace zarvel::pickle {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One escape of a STRING argument, `s[at]` the byte after the backslash;
// moves `at` past it. Python's escape decoding, byte for byte.
Status DecodeEscape(std::string_view s, size_t& at, std::string& out) {
  char c = s[at++];
  switch (c) {
    case '\n': return Status::Ok();
    case '\\': out.push_back('\\'); return Status::Ok();
    case '\'': out.push_back('\''); return Status::Ok();
    case '"': out.push_back('"'); return Status::Ok();
    case 'b': out.push_back('\b'); return Status::Ok();
    case 'f': out.push_back('\f'); return Status::Ok();
    case 't': out.push_back('\t'); return Status::Ok();
    case 'n': out.push_back('\n'); return Status::Ok();
    case 'r': out.push_back('\r'); return Status::Ok();
    case 'v': out.push_back('\v'); return Status::Ok();
    case 'a': out.push_back('\a'); return Status::Ok();
    case 'x': {
      int high = at < s.size() ? HexValue(s[at]) : -1;
      int low = at + 1 < s.size() ? HexValue(s[at + 1]) : -1;
      if (high < 0 || low < 0) return Status::Error("a bad \\x escape in a pickled string");
      out.push_back(static_cast<char>(high * 16 + low));
      at += 2;
      return Status::Ok();
    }
    default: break;
  }
  if (c >= '0' && c <= '7') {
    int value = c - '0';
    for (int more = 0; more < 2 && at < s.size() && s[at] >= '0' && s[at] <= '7'; ++more) {
      value = value * 8 + (s[at++] - '0');
    }
    out.push_back(static_cast<char>(value & 0xFF));
    return Status::Ok();
  }
  // An escape Python does not know stands for itself, backslash included.
  out.push_back('\\');
  out.push_back(c);
  return Status::Ok();
}

Result<std::string> DecodeQuoted(std::string_view stored) {
  if (stored.size() < 2 || stored.front() != stored.back() ||
      (stored.front() != '\'' && stored.front() != '"')) {
    return Status::Error("a pickled STRING that is not quoted");
  }
  std::string_view s = stored.substr(1, stored.size() - 2);
  std::string out;
  for (size_t at = 0; at < s.size();) {
    char c = s[at++];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (at == s.size()) return Status::Error("a pickled STRING ends in a backslash");
    Status escape = DecodeEscape(s, at, out);
    if (!escape.ok()) return escape;
  }
  return out;
}

// Python's raw-unicode-escape decoding: bytes are Latin-1 characters except
// for \uXXXX and \UXXXXXXXX after an odd number of backslashes.
Result<std::string> DecodeRawUnicodeEscape(std::string_view s) {
  std::string out;
  for (size_t at = 0; at < s.size();) {
    uint8_t c = static_cast<uint8_t>(s[at++]);
    if (c != '\\' || at == s.size() || (s[at] != 'u' && s[at] != 'U')) {
      AppendUtf8(out, c);
      if (c == '\\' && at < s.size()) AppendUtf8(out, static_cast<uint8_t>(s[at++]));
      continue;
    }
    size_t digits = s[at++] == 'u' ? 4 : 8;
    if (s.size() - at < digits) return Status::Error("a truncated \\u escape in a pickled text");
    uint32_t code = 0;
    for (size_t i = 0; i < digits; ++i) {
      int value = HexValue(s[at++]);
      if (value < 0) return Status::Error("a bad \\u escape in a pickled text");
      code = code * 16 + static_cast<uint32_t>(value);
    }
    if (code > 0x10FFFF) return Status::Error("a \\U escape beyond U+10FFFF in a pickled text");
    AppendUtf8(out, code);
  }
  return out;
}

void AppendLittleEndian32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

std::string EncodeQuoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "S'";
  for (char c : text) {
    uint8_t byte = static_cast<uint8_t>(c);
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '\'': out += "\\'"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (byte < 0x20 || byte >= 0x7F) {
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  out += "'\n";
  return out;
}

Result<std::string> EncodeRawUnicodeEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "V";
  for (size_t at = 0; at < text.size();) {
    Utf8Char ch = DecodeUtf8At(text, at);
    if (!ch.valid) return Status::Error("the new URL is not UTF-8, as a pickled text must be");
    at += ch.width;
    uint32_t code = ch.code;
    // Python escapes these too, so that the line and the escapes stay whole.
    bool plain = code < 0x100 && code != '\\' && code != '\0' && code != '\n' && code != '\r' &&
                 code != 0x1A;
    if (plain) {
      out.push_back(static_cast<char>(code));
      continue;
    }
    int digits = code <= 0xFFFF ? 4 : 8;
    out += digits == 4 ? "\\u" : "\\U";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
      out.push_back(kHex[(code >> shift) & 0xF]);
  }
  out += '\n';
  return out;
}

Status CheckAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<uint8_t>(c) >= 0x80) {
      return Status::Error(
          "the new URL is not ASCII, as a pickled byte string must be for Python 3");
    }
  }
  return Status::Ok();
}

Status CheckUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    Utf8Char ch = DecodeUtf8At(text, at);
    if (!ch.valid) return Status::Error("the new URL is not UTF-8, as a pickled text must be");
    at += ch.width;
  }
  return Status::Ok();
}

}  // namespace

Result<std::string> DecodeText(const TextOp& op) {
  switch (op.opcode) {
    case TextOpcode::kString: return DecodeQuoted(op.stored);
    case TextOpcode::kUnicode: return DecodeRawUnicodeEscape(op.stored);
    case TextOpcode::kShortBinString:
    case TextOpcode::kBinString:
    case TextOpcode::kBinUnicode: break;
  }
  return std::string(op.stored);
}

Result<std::string> EncodeText(TextOpcode opcode, std::string_view text) {
  if (text.size() > INT32_MAX) return Status::Error("the new URL is too long for a pickle");
  if (opcode == TextOpcode::kString || opcode == TextOpcode::kShortBinString ||
      opcode == TextOpcode::kBinString) {
    Status ascii = CheckAscii(text);
    if (!ascii.ok()) return ascii;
  }
  switch (opcode) {
    case TextOpcode::kString: return EncodeQuoted(text);
    case TextOpcode::kUnicode: return EncodeRawUnicodeEscape(text);
    case TextOpcode::kShortBinString:
    case TextOpcode::kBinString: {
      std::string out;
      if (text.size() < 256) {
        out = "U";
        out.push_back(static_cast<char>(text.size()));
      } else {
        out = "T";
        AppendLittleEndian32(out, static_cast<uint32_t>(text.size()));
      }
      return out.append(text);
    }
    case TextOpcode::kBinUnicode: break;
  }
  Status utf8 = CheckUtf8(text);
  if (!utf8.ok()) return utf8;
  std::string out = "X";
  AppendLittleEndian32(out, static_cast<uint32_t>(text.size()));
  return out.append(text);
}

}  // namespace zarvel::pickle
