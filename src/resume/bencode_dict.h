// Walking the bencoded dictionaries of resume data entry by entry, with the
// positions an edit needs. The grammar itself is the torrent decoder's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "resume/splices.h"
#include "torrent/bencode_walker.h"

namespace zarvel::resume {

/// The bencoded form of a byte string: its length, ':', its bytes.
[[nodiscard]] std::string EncodeByteString(std::string_view bytes);

/// The decoder's fault as an error value, with `fallback` when it has none.
[[nodiscard]] Status DecoderError(const bencode::Walker& d, const char* fallback);

/// Skips one value of any kind.
[[nodiscard]] Status SkipValue(bencode::Walker& d);

/// Takes the byte string at the cursor; `what` names it in the error.
[[nodiscard]] Status TakeByteString(bencode::Walker& d, std::string_view& bytes, const char* what);

/// Reads the dictionary at the cursor. For each entry, calls
/// `on_entry(key, key_start)` with the cursor on the entry's value, which the
/// call must consume. `what` names the dictionary in errors.
template <class OnEntry>
[[nodiscard]] Status ForEachEntry(bencode::Walker& d, const char* what, OnEntry on_entry) {
  if (d.Peek() != 'd') return Status::Error(std::string(what) + " is not a dictionary");
  if (!d.Open()) return DecoderError(d, "nesting too deep");
  while (d.Peek() != 'e') {
    if (d.AtEnd()) return Status::Error(std::string("data ends inside ") + what);
    size_t key_start = d.position();
    std::string_view key;
    Status taken = TakeByteString(d, key, "dictionary key");
    if (!taken.ok()) return taken;
    if (d.AtEnd() || d.Peek() == 'e') return Status::Error("dictionary key without a value");
    Status entry = on_entry(key, key_start);
    if (!entry.ok()) return entry;
  }
  d.Close();
  return Status::Ok();
}

/// Refuses bytes after the top-level value: the clients write none, and an
/// edit could not say what they belong to.
[[nodiscard]] Status ExpectEnd(const bencode::Walker& d);

/// The edits that `plan_entry(d, key, plan)` adds to one plan for each
/// entry of the dictionary that is the whole of `bytes`, called with the
/// cursor on the entry's value, which the call must consume. Refuses what
/// ForEachEntry and ExpectEnd refuse; `what` names the dictionary.
template <class PlanEntry>
[[nodiscard]] Result<SplicePlan> PlanDictionary(std::string_view bytes, const char* what,
                                                PlanEntry plan_entry) {
  bencode::Walker d(bytes);
  SplicePlan plan;
  Status walked =
      ForEachEntry(d, what, [&](std::string_view key, size_t) { return plan_entry(d, key, plan); });
  if (!walked.ok()) return walked;
  Status end = ExpectEnd(d);
  if (!end.ok()) return end;
  return plan;
}

/// PlanDictionary over resume data: `plan_trackers(d, plan)` plans the value
/// of each "trackers" key, every other value is skipped. Every such key is
/// planned, should the data hold it twice: whichever one a reader takes then
/// names the new tracker.
template <class PlanTrackers>
[[nodiscard]] Result<SplicePlan> PlanResumeData(std::string_view bytes,
                                                PlanTrackers plan_trackers) {
  return PlanDictionary(bytes, "resume data",
                        [&](bencode::Walker& d, std::string_view key, SplicePlan& plan) {
                          if (key == "trackers") return plan_trackers(d, plan);
                          return SkipValue(d);
                        });
}

}  // namespace zarvel::resume
