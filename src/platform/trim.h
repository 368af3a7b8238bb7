// Removing white space around option values, which users often paste with
// stray blanks or line ends around them.
#pragma once

#include <string_view>

namespace zarvel {

/// True for the characters of the Unicode White_Space property: U+0009 to
/// U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
/// U+2029, U+202F, U+205F and U+3000.
[[nodiscard]] bool IsUnicodeSpace(char32_t code);

/// Returns `text` without the white space (IsUnicodeSpace) at its start and
/// end, reading it as UTF-8. A byte that is not part of valid UTF-8 counts
/// as a character that is not white space, so trimming stops at it. The
/// result is a part of `text`; white space inside it stays.
[[nodiscard]] std::string_view TrimSpace(std::string_view text);

}  // namespace zarvel
