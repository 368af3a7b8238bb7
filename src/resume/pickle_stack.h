// What Python's unpickler does to its stack, its marks and its memo, played
// with the kinds of the values instead of the values: a pickle that Python
// would refuse to load (a stack underflow, a missing MARK or memo entry, an
// odd SETITEMS, a text that does not decode, a number that does not parse)
// is refused here too, so that a change never rewrites a file the client
// itself cannot load as if it were whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/result.h"

namespace zarvel::pickle {

class StackCheck {
 public:
  /// Applies the opcode `op` (of protocols 0 to 2, STOP and PROTO included)
  /// whose argument is `arg`: its lines with their '\n', its fixed bytes, or
  /// its length and the bytes counted. Refuses where Python 3's unpickler,
  /// run as pickle.load with its defaults (byte strings decoded as ASCII),
  /// raises; a class named by GLOBAL or INST is taken to exist.
  [[nodiscard]] Status Apply(char op, std::string_view arg);

 private:
  // The kind of a value on the stack or in the memo: enough to tell what
  // an opcode may be applied to.
  enum class Kind : uint8_t { kScalar, kText, kList, kTuple, kDict, kObject };

  [[nodiscard]] size_t Fence() const { return marks_.empty() ? 0 : marks_.back(); }
  [[nodiscard]] bool Holds(size_t count) const { return stack_.size() - Fence() >= count; }
  [[nodiscard]] Status PopMark(size_t& mark);
  [[nodiscard]] Status Push(Kind kind);
  [[nodiscard]] Status PushFromMark(Kind kind);
  [[nodiscard]] Status ApplyScalar(char op, std::string_view arg);
  [[nodiscard]] Status ApplyText(char op, std::string_view arg);
  [[nodiscard]] Status ApplyContainer(char op);
  [[nodiscard]] Status ApplyMemo(char op, std::string_view arg);
  [[nodiscard]] Status ApplyObject(char op, std::string_view arg);
  [[nodiscard]] Status ApplyStackOp(char op);
  [[nodiscard]] Status CheckPairs(Kind target, size_t mark) const;
  [[nodiscard]] Status Append(size_t mark);
  [[nodiscard]] Status SetItems(size_t mark);
  [[nodiscard]] Status Put(uint64_t index);
  [[nodiscard]] Status Get(uint64_t index);

  std::vector<Kind> stack_;
  std::vector<size_t> marks_;
  std::unordered_map<uint64_t, Kind> memo_;
};

}  // namespace zarvel::pickle
