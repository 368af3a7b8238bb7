#include "resume/deluge_fastresume.h"

#include <string>

#include "resume/bencode_dict.h"
#include "resume/fastresume.h"

namespace zarvel {
namespace {

using bencode::Walker;

// One torrent's record: the byte string at the cursor, moved inside.
Status PlanRecord(Walker& d, const TrackerMove& move, SplicePlan& plan) {
  size_t start = d.position();
  std::string_view record;
  Status taken = resume::TakeByteString(d, record, "resume record");
  if (!taken.ok()) return taken;
  Result<SplicePlan> inner = PlanFastresumeMove(record, move);
  if (!inner.ok()) {
    return Status::Error("a nested resume record: " + inner.error_text());
  }
  if (!inner.value().matched) return Status::Ok();
  plan.matched = true;
  std::string moved = ApplySplices(record, inner.value().splices);
  plan.splices.push_back(Splice{start, d.position() - start, resume::EncodeByteString(moved)});
  return Status::Ok();
}

}  // namespace

Result<SplicePlan> PlanDelugeFastresumeMove(std::string_view bytes, const TrackerMove& move) {
  return resume::PlanDictionary(
      bytes, "fastresume data",
      [&](Walker& d, std::string_view, SplicePlan& plan) { return PlanRecord(d, move, plan); });
}

}  // namespace zarvel
