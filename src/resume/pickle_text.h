// The texts of pickle opcodes, read and written the way Python reads them.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"
#include "resume/pickle_walker.h"

namespace zarvel::pickle {

/// The text that `op` loads as: the bytes of a byte string, or the UTF-8
/// form of a unicode string (a lone surrogate kept as its 3 bytes). Refuses
/// a STRING argument that is not quoted or holds a bad escape, and a
/// UNICODE argument with a bad \u or \U escape.
[[nodiscard]] Result<std::string> DecodeText(const TextOp& op);

/// A whole opcode that loads `text`, of the same kind as `opcode`: a byte
/// string opcode for a byte string (SHORT_BINSTRING and BINSTRING chosen by
/// the length), a unicode one for a unicode string, a text opcode of
/// protocol 0 for one of protocol 0. A unicode opcode needs `text` to be
/// valid UTF-8, a byte string opcode ASCII: Python 3 reads byte strings as
/// ASCII texts and refuses any other byte.
[[nodiscard]] Result<std::string> EncodeText(TextOpcode opcode, std::string_view text);

}  // namespace zarvel::pickle
