// Reading one UTF-8 character at a time from a byte string that may hold
// anything: texts are bytes, and only some operations look at characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zarvel {

/// One step through a byte string read as UTF-8.
struct Utf8Char {
  char32_t code = 0;  // the decoded character; 0 when !valid
  size_t width = 1;   // bytes it takes; 1 for an invalid byte
  bool valid = false;
};

/// Decodes the character that starts at `bytes[pos]`.
/// REQUIRES: pos < bytes.size().
/// A byte that does not start a well-formed sequence (stray continuation
/// bytes, truncated or overlong forms, surrogates, values above U+10FFFF)
/// is reported as invalid with width 1, so a caller that steps by `width`
/// looks at each of its bytes in turn.
[[nodiscard]] Utf8Char DecodeUtf8At(std::string_view bytes, size_t pos);

/// True when every byte of `text` belongs to a well-formed UTF-8 sequence
/// (DecodeUtf8At's rules).
[[nodiscard]] bool IsUtf8(std::string_view text);

/// Appends the UTF-8 form of `code` (at most U+10FFFF) to `out`.
void AppendUtf8(std::string& out, char32_t code);

}  // namespace zarvel
