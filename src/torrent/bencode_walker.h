// The one walker over the bencode grammar: a cursor over a complete buffer,
// a fixed stack of the lists and dictionaries it stands in, and the first
// fault it met. Every reader of bencode goes through it:
//   - typed decoding (bencode_decoder.h) takes one token at a time (Peek,
//     TakeInteger, TakeString, Open, Close) and decides what each means for
//     its target;
//   - a value read only to be dropped (SkipValue) and a value kept as its
//     exact bytes (CaptureValue) are walked whole by one loop, under the
//     rules of their kind.
// So the syntax of a token, where a value ends, how deep nesting may go and
// whether a fault was the data running out are decided here, once.
#pragma once

#include <cstddef>
#include <string_view>

namespace zarvel::bencode {

/// How decoding one value ended. A mismatch (a byte string, or a list of the
/// wrong length, where a scalar or record was wanted) has consumed the whole
/// value, so a field that tolerates it can skip it and go on; a fault refuses
/// the input wherever it stands.
enum class Outcome { kOk, kMismatch, kFault };

/// Nesting deeper than this is refused rather than followed: real torrents
/// nest a handful of levels. Typed targets may nest this deep from the top;
/// a value walked whole (dropped or captured) may nest this deep below the
/// point where its walk starts. Typed decoding recurses once per level, and
/// each level of a list unwrapped into a record holds two records on the
/// stack (some 700 bytes, several times that with sanitizers), so the limit
/// must stay well under what a 1 MiB stack can hold.
inline constexpr int kMaxDepth = 1000;

class Walker {
 public:
  explicit Walker(std::string_view data) : data_(data) {}
  ~Walker() = default;
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;
  Walker(Walker&&) = delete;
  Walker& operator=(Walker&&) = delete;

  bool AtEnd() const { return pos_ >= data_.size(); }
  /// The next byte, or 0 at the end of the data (0 begins no value).
  char Peek() const { return pos_ < data_.size() ? data_[pos_] : '\0'; }
  size_t position() const { return pos_; }

  /// Records the reason for a fault (the first one wins) and returns kFault.
  /// A fault met at the end of the data counts as the data running out.
  Outcome Fail(const char* reason);
  const char* fault() const { return fault_; }
  /// True when the first fault was the data running out: more bytes might
  /// have made the value whole.
  bool truncated() const { return truncated_; }

  /// At 'i': takes the text up to the next 'e' and consumes the 'e'.
  bool TakeInteger(std::string_view& text);
  /// At a digit: reads a length prefix and the bytes it announces.
  bool TakeString(std::string_view& bytes);
  /// At 'l' or 'd': enters the container, for typed decoding; refuses
  /// nesting beyond kMaxDepth from the top.
  bool Open();
  /// At 'e': leaves the innermost container.
  void Close();

  /// Walks one value whole and drops it, by the rules for a value nobody
  /// reads: an integer must be an optional sign and digits (of any size), a
  /// dictionary's keys must be byte strings, and a key right before the
  /// dictionary's closing 'e' is dropped with it.
  Outcome SkipValue();
  /// Walks one value by the same rules as SkipValue and returns its exact
  /// bytes: for a value kept as it stands that must load exactly when an
  /// unheld key's value would.
  Outcome SkipValue(std::string_view& bytes);
  /// Walks one value whole and returns its exact bytes, its syntax examined
  /// only as far as needed to find its end: an integer's text is not looked
  /// at, a dictionary's entries are not paired into keys and values.
  Outcome CaptureValue(std::string_view& bytes);

 private:
  enum class WalkRules { kFree, kRaw };
  // Capacity: kMaxDepth typed levels, then kMaxDepth levels of a whole walk.
  static constexpr int kStackSize = 2 * kMaxDepth;

  // Records a fault caused by the data ending before the value did.
  void FailAtEnd(const char* reason);
  Outcome WalkValue(WalkRules rules);
  // The same, giving the bytes of the value walked.
  Outcome WalkValue(WalkRules rules, std::string_view& bytes);
  // Enters the container at the cursor, whose kind is `c` ('l' or 'd').
  void Push(char c);
  bool InDictionaryAbove(int floor) const { return height_ > floor && stack_[height_ - 1] == 'd'; }

  std::string_view data_;
  size_t pos_ = 0;
  const char* fault_ = nullptr;
  bool truncated_ = false;
  // The kind ('l' or 'd') of every open container, outermost first.
  int height_ = 0;
  char stack_[kStackSize];
};

}  // namespace zarvel::bencode
