#include "resume/splices.h"

namespace zarvel {

std::string ApplySplices(std::string_view input, const std::vector<Splice>& splices) {
  size_t size = input.size();
  for (const Splice& splice : splices) size = size - splice.length + splice.bytes.size();
  std::string output;
  output.reserve(size);
  size_t at = 0;
  for (const Splice& splice : splices) {
    output.append(input.substr(at, splice.offset - at));
    output.append(splice.bytes);
    at = splice.offset + splice.length;
  }
  output.append(input.substr(at));
  return output;
}

MovedBytes ApplyPlan(std::string_view input, const SplicePlan& plan) {
  return MovedBytes{plan.matched, ApplySplices(input, plan.splices)};
}

}  // namespace zarvel
