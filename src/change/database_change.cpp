#include "change/database_change.h"

#include "change/tracker_url.h"
#include "resume/torrents_db.h"

namespace zarvel {
namespace {

ChangeOutcome::Kind KindOfFailure(TorrentsDbStage stage) {
  switch (stage) {
    case TorrentsDbStage::kOpen: return ChangeOutcome::Kind::kOpenFailed;
    case TorrentsDbStage::kRead: return ChangeOutcome::Kind::kLoadFailed;
    case TorrentsDbStage::kBackup: return ChangeOutcome::Kind::kBackupFailed;
    case TorrentsDbStage::kWrite: break;
  }
  return ChangeOutcome::Kind::kSaveFailed;
}

}  // namespace

ChangeOutcome ChangeTorrentsDb(FileSystem& fs, const TrackerChange& change,
                               const std::string& listed_path) {
  ChangeOutcome outcome = StartChange(change, listed_path);
  if (outcome.backup_path.empty()) return outcome;
  if (SameFile(fs, listed_path, outcome.backup_path)) {
    outcome.error = BackupIsListedError(outcome.backup_path);
    return outcome;
  }
  if (!SameFile(fs, listed_path, outcome.output_path)) {
    outcome.kind = ChangeOutcome::Kind::kOpenFailed;
    outcome.error =
        "open " + outcome.output_path + ": a database is changed in its own folder only";
    return outcome;
  }
  const TrackerMove move{RemoveHttpPrefix(change.old_url), change.new_url};
  TorrentsDbStage stage = TorrentsDbStage::kOpen;
  Result<TorrentsDbMove> moved =
      MoveTorrentsDbTrackers(listed_path, outcome.backup_path, move, &stage);
  if (!moved.ok()) {
    outcome.kind = KindOfFailure(stage);
    outcome.error = moved.error_text();
    return outcome;
  }
  outcome.kind =
      moved.value().matched == 0 ? ChangeOutcome::Kind::kNotMatched : ChangeOutcome::Kind::kSaved;
  return outcome;
}

}  // namespace zarvel
