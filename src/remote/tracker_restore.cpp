#include "remote/tracker_restore.h"

#include <algorithm>
#include <map>

namespace zarvel {
namespace {

// One tracker as two lists compare it: its URL and, where it counts, its flag.
using FlaggedUrl = std::pair<std::string, bool>;

// The tiers of `trackers` in ascending order, each its entries in the
// list's order, or sorted where that order does not count.
std::vector<std::vector<FlaggedUrl>> TiersOf(const std::vector<RemoteTracker>& trackers,
                                             const TrackerListShape& shape, bool flags) {
  std::map<int, std::vector<FlaggedUrl>> by_tier;
  for (const RemoteTracker& tracker : trackers)
    by_tier[tracker.tier].emplace_back(tracker.url, flags && tracker.enabled);
  std::vector<std::vector<FlaggedUrl>> tiers;
  tiers.reserve(by_tier.size());
  for (auto& [tier, entries] : by_tier) {
    if (!shape.keeps_tier_order) std::sort(entries.begin(), entries.end());
    tiers.push_back(std::move(entries));
  }
  return tiers;
}

// The first tracker of `before` that `shown` lacks in its tier, or with
// another flag; empty when every one is there.
std::string FirstMissing(const std::vector<RemoteTracker>& shown,
                         const std::vector<RemoteTracker>& before, const TrackerListShape& shape) {
  const auto tiers = TiersOf(shown, shape, shape.has_flags);
  std::map<int, size_t> place;  // each tier of `before` by its place in order
  for (const RemoteTracker& tracker : before) place.emplace(tracker.tier, 0);
  size_t next = 0;
  for (auto& [tier, at] : place) at = next++;
  for (const RemoteTracker& tracker : before) {
    const size_t at = place[tracker.tier];
    const FlaggedUrl wanted(tracker.url, shape.has_flags && tracker.enabled);
    if (at >= tiers.size() ||
        std::find(tiers[at].begin(), tiers[at].end(), wanted) == tiers[at].end())
      return tracker.url;
  }
  return {};
}

// True when every tracker of `now` has a URL of `before` or of `after`.
bool OnlyUrlsOf(const std::vector<RemoteTracker>& now, const std::vector<RemoteTracker>& before,
                const std::vector<RemoteTracker>& after) {
  const auto holds = [](const std::vector<RemoteTracker>& list, const std::string& url) {
    return std::any_of(list.begin(), list.end(),
                       [&](const RemoteTracker& tracker) { return tracker.url == url; });
  };
  return std::all_of(now.begin(), now.end(), [&](const RemoteTracker& tracker) {
    return holds(before, tracker.url) || holds(after, tracker.url);
  });
}

}  // namespace

bool SameTrackers(const std::vector<RemoteTracker>& a, const std::vector<RemoteTracker>& b,
                  const TrackerListShape& shape, bool ignore_flags) {
  const bool flags = shape.has_flags && !ignore_flags;
  return TiersOf(a, shape, flags) == TiersOf(b, shape, flags);
}

UndoState FindUndoState(const std::vector<RemoteTracker>& now,
                        const std::vector<RemoteTracker>& before,
                        const std::vector<RemoteTracker>& after, const TrackerListShape& shape,
                        bool midway) {
  if (SameTrackers(now, before, shape)) return UndoState::kAsBefore;
  // The run placed a tracker where the client puts an added one, which
  // need not be where the one it took the place of was.
  const TrackerListShape unordered{false, shape.has_flags};
  if (SameTrackers(now, after, unordered, /*ignore_flags=*/true)) return UndoState::kAsTheRunLeftIt;
  if (midway && !now.empty() && OnlyUrlsOf(now, before, after)) return UndoState::kAsTheRunLeftIt;
  return UndoState::kChangedSince;
}

Status CheckRestored(const std::vector<RemoteTracker>& shown,
                     const std::vector<RemoteTracker>& before, const TrackerListShape& shape) {
  if (SameTrackers(shown, before, shape)) return Status::Ok();
  const std::string missing = FirstMissing(shown, before, shape);
  if (!missing.empty()) {
    return Status::Error("the client does not show the tracker " + missing +
                         (shape.has_flags ? " in its tier with its flag" : " in its tier"));
  }
  return Status::Error(
      "the client shows other trackers than the recorded ones, or in another order");
}

TierRestore PlanTierRestore(const std::vector<RemoteTracker>& now,
                            const std::vector<RemoteTracker>& recorded) {
  TierRestore plan;
  std::vector<bool> used(recorded.size(), false);
  for (const RemoteTracker& tracker : now) {
    if (HoldsUrl(recorded, tracker.url)) continue;
    bool edited = false;
    for (size_t i = 0; i < recorded.size() && !edited; ++i) {
      if (used[i] || recorded[i].tier != tracker.tier || HoldsUrl(now, recorded[i].url)) continue;
      used[i] = edited = true;
      plan.edit.emplace_back(tracker.url, recorded[i].url);
    }
    if (!edited) plan.remove.push_back(tracker.url);
  }
  plan.missing.resize(recorded.size());
  for (size_t i = 0; i < recorded.size(); ++i)
    plan.missing[i] = !used[i] && !HoldsUrl(now, recorded[i].url);
  return plan;
}

}  // namespace zarvel
