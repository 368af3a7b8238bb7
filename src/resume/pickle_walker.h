// A walker over Python pickles of protocols 0 to 2 that knows the extent of
// every opcode and finds the texts among them. It does not run the pickle,
// only plays its stack with the kinds of its values: a text can be edited in
// place because nothing else in the stream holds its length.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace zarvel::pickle {

/// The opcodes that carry a text.
enum class TextOpcode {
  kString,          // 'S' (protocol 0): a quoted, escaped byte string and '\n'
  kShortBinString,  // 'U': a 1-byte length, then the bytes
  kBinString,       // 'T': a 4-byte signed little-endian length, then the bytes
  kUnicode,         // 'V' (protocol 0): raw-unicode-escape text and '\n'
  kBinUnicode,      // 'X': a 4-byte unsigned little-endian length, then UTF-8
};

/// One text opcode: where it stands in the pickle, from its opcode byte to
/// its last byte, and its argument as stored (the line without its '\n', or
/// the bytes after the length).
struct TextOp {
  TextOpcode opcode;
  size_t begin = 0;
  size_t end = 0;
  std::string_view stored;
};

/// Every text opcode of the pickle, in order. Refuses an opcode that
/// protocols 0 to 2 do not have, a PROTO above 2, an argument that runs past
/// the end or has a negative length, a pickle without STOP, bytes after
/// STOP, and whatever else Python's unpickler would refuse to load (see
/// StackCheck).
[[nodiscard]] Result<std::vector<TextOp>> FindTexts(std::string_view pickle);

}  // namespace zarvel::pickle
