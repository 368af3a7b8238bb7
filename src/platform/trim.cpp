#include "platform/trim.h"

#include "platform/utf8.h"

namespace zarvel {

bool IsUnicodeSpace(char32_t code) {
  switch (code) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return (code >= 0x09 && code <= 0x0D) || (code >= 0x2000 && code <= 0x200A);
  }
}

std::string_view TrimSpace(std::string_view text) {
  // One pass from the front: every byte that is not a continuation of a
  // valid character starts a step, so the last character found this way is
  // the same one a reader going backwards from the end would find.
  size_t begin = text.size();
  size_t end = 0;
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Char c = DecodeUtf8At(text, pos);
    if (!c.valid || !IsUnicodeSpace(c.code)) {
      if (begin == text.size()) begin = pos;
      end = pos + c.width;
    }
    pos += c.width;
  }
  if (begin >= end) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

}  // namespace zarvel
