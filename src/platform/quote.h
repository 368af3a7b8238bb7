// The quoted form of a text (%q in the system's messages): shows a value
// the user typed so that every byte of it can be seen, even control
// characters and bytes that are not valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace zarvel {

/// True for characters that are shown as they are in the quoted form.
/// False for C0 and C1 controls, DEL, format characters (such as U+00AD,
/// U+200B to U+200F, U+2060 to U+206F, U+FEFF), line and paragraph
/// separators, spaces other than U+0020, private use characters and
/// non-characters. Characters not yet assigned are treated as printable.
[[nodiscard]] bool IsPrintableChar(char32_t code);

/// Returns `text` between double quotes, with a backslash before every '"'
/// and '\'; \a \b \f \n \r \t \v for those controls; \xhh for other bytes
/// below 0x20, DEL and every byte that is not part of valid UTF-8; \uhhhh
/// (\Uhhhhhhhh above U+FFFF) for characters that IsPrintableChar rejects.
/// Hex digits are lower case. All other bytes are copied.
[[nodiscard]] std::string QuoteText(std::string_view text);

}  // namespace zarvel
