#include "resume/fastresume.h"

#include "resume/bencode_dict.h"

namespace zarvel {
namespace {

using bencode::Walker;

// One tier: a list of URLs, each checked against the move.
Status PlanTier(Walker& d, const TrackerMove& move, size_t base, SplicePlan& plan) {
  if (d.Peek() != 'l') return Status::Error("a tier of \"trackers\" is not a list");
  if (!d.Open()) return resume::DecoderError(d, "nesting too deep");
  while (d.Peek() != 'e') {
    size_t start = d.position();
    std::string_view url;
    Status taken = resume::TakeByteString(d, url, "tracker URL");
    if (!taken.ok()) return taken;
    if (!NamesOldTracker(url, move)) continue;
    plan.matched = true;
    plan.splices.push_back(
        Splice{base + start, d.position() - start, resume::EncodeByteString(move.new_url)});
  }
  d.Close();
  return Status::Ok();
}

Status PlanTiers(Walker& d, const TrackerMove& move, size_t base, SplicePlan& plan) {
  if (d.Peek() != 'l') return Status::Error("\"trackers\" is not a list");
  if (!d.Open()) return resume::DecoderError(d, "nesting too deep");
  while (d.Peek() != 'e') {
    if (d.AtEnd()) return Status::Error("data ends inside \"trackers\"");
    Status tier = PlanTier(d, move, base, plan);
    if (!tier.ok()) return tier;
  }
  d.Close();
  return Status::Ok();
}

}  // namespace

Result<SplicePlan> PlanFastresumeMove(std::string_view record, const TrackerMove& move,
                                      size_t base) {
  Walker d(record);
  SplicePlan plan;
  // Every "trackers" key is moved, should a file hold it twice: whichever
  // one a reader takes then names the new tracker.
  Status walked = resume::ForEachEntry(d, "resume data", [&](std::string_view key, size_t) {
    if (key == "trackers") return PlanTiers(d, move, base, plan);
    return resume::SkipValue(d);
  });
  if (!walked.ok()) return walked;
  Status end = resume::ExpectEnd(d);
  if (!end.ok()) return end;
  return plan;
}

Result<MovedBytes> MoveFastresumeTrackers(std::string_view bytes, const TrackerMove& move) {
  Result<SplicePlan> plan = PlanFastresumeMove(bytes, move);
  if (!plan.ok()) return plan.status();
  return ApplyPlan(bytes, plan.value());
}

}  // namespace zarvel
