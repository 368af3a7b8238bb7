// File-name patterns, one path element at a time: "*" any run of characters
// other than "/", "?" one character other than "/", "[...]" one character
// of a class (ranges such as a-z, negated by a leading "^"), "\" making the
// next character stand for itself. A character is one UTF-8 sequence where
// the bytes are valid UTF-8, and a single byte where they are not.
#pragma once

#include <string_view>

#include "platform/result.h"

namespace zarvel {

/// True when `text` holds any of the pattern characters "*", "?", "[", "\".
bool HasPatternChars(std::string_view text);

/// Ok when `pattern` is well formed; otherwise an error whose text names the
/// fault: an unclosed "[", an empty class, a class member or range end that
/// is missing or starts with "-" or "]", or a "\" at the end. The whole
/// pattern is checked, whatever part a name would reach.
Status CheckPattern(std::string_view pattern);

/// True when `name` matches all of `pattern`.
/// REQUIRES: CheckPattern(pattern).ok(); a malformed pattern matches nothing.
bool MatchPattern(std::string_view pattern, std::string_view name);

}  // namespace zarvel
