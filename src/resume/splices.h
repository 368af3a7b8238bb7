// Surgical edits of a byte buffer: each replaces one span by new bytes, and
// every byte outside the spans stays as it was.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "torrent/tracker_url.h"

namespace zarvel {

/// Replaces input[offset, offset + length) by `bytes`.
struct Splice {
  size_t offset = 0;
  size_t length = 0;
  std::string bytes;
};

/// The edits a tracker move makes to one buffer, in ascending order of
/// offset, none overlapping another; and whether the buffer named the old
/// tracker (a match can leave the bytes as they were: the same URL typed).
struct SplicePlan {
  bool matched = false;
  std::vector<Splice> splices;
};

/// The edited bytes, and whether the input named the old tracker at all.
/// When nothing matched, `bytes` equals the input.
struct MovedBytes {
  bool matched = false;
  std::string bytes;
};

/// The buffer with every splice applied.
/// REQUIRES: the splices are in ascending order, within `input`, and do not
/// overlap.
[[nodiscard]] std::string ApplySplices(std::string_view input, const std::vector<Splice>& splices);

/// The edited buffer that `plan` describes.
[[nodiscard]] MovedBytes ApplyPlan(std::string_view input, const SplicePlan& plan);

}  // namespace zarvel
