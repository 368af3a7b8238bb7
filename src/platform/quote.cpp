#include "platform/quote.h"

#include "platform/utf8.h"

namespace zarvel {

namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

// Characters that have no glyph of their own: controls, format characters,
// separators and spaces other than U+0020, private use areas and the
// non-characters. Sorted, not overlapping.
constexpr CodeRange kUnprintable[] = {
    {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},    {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},    {0x0890, 0x0891},
    {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},    {0x2000, 0x200F},
    {0x2028, 0x202F},   {0x205F, 0x206F},   {0x3000, 0x3000},    {0xD800, 0xF8FF},
    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},    {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHex(std::string& out, char32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(value >> shift) & 0xF]);
  }
}

char ShortEscape(char32_t code) {
  switch (code) {
    case '\a': return 'a';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\v': return 'v';
    default: return 0;
  }
}

void AppendEscaped(std::string& out, char32_t code) {
  if (char letter = ShortEscape(code)) {
    out.push_back('\\');
    out.push_back(letter);
  } else if (code < 0x20 || code == 0x7F) {
    out.append("\\x");
    AppendHex(out, code, 2);
  } else if (code < 0x10000) {
    out.append("\\u");
    AppendHex(out, code, 4);
  } else {
    out.append("\\U");
    AppendHex(out, code, 8);
  }
}

}  // namespace

bool IsPrintableChar(char32_t code) {
  // Every plane ends in two non-characters, U+xFFFE and U+xFFFF.
  if ((code & 0xFFFE) == 0xFFFE) return false;
  for (const CodeRange& range : kUnprintable) {
    if (code < range.first) return true;
    if (code <= range.last) return false;
  }
  return true;
}

std::string QuoteText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Char c = DecodeUtf8At(text, pos);
    if (!c.valid) {
      out.append("\\x");
      AppendHex(out, static_cast<unsigned char>(text[pos]), 2);
    } else if (c.code == '"' || c.code == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c.code));
    } else if (IsPrintableChar(c.code)) {
      out.append(text.substr(pos, c.width));
    } else {
      AppendEscaped(out, c.code);
    }
    pos += c.width;
  }
  out.push_back('"');
  return out;
}

}  // namespace zarvel
