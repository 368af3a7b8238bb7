// Unbuffered output: every call is one write(2), so standard output and
// standard error interleave on a terminal in the order the steps happen.
#pragma once

#include <string_view>

namespace zarvel {

/// Writes all of `bytes` to `fd`, retrying short writes and EINTR.
/// Returns false when the descriptor refuses bytes.
bool WriteAll(int fd, std::string_view bytes);

/// Writes `bytes` to standard output; failures are not reported.
void PrintOut(std::string_view bytes);

/// Writes `bytes` to standard error; failures are not reported.
void PrintErr(std::string_view bytes);

/// Where a step writes its text, so that callers decide whether it reaches
/// standard output or a buffer.
class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void Write(std::string_view bytes) = 0;
};

/// Each Write is one unbuffered write to standard output.
class StdoutSink final : public TextSink {
 public:
  void Write(std::string_view bytes) override { PrintOut(bytes); }
};

}  // namespace zarvel
