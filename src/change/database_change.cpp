#include "change/database_change.h"

#include "platform/quote.h"
#include "resume/torrents_db.h"

namespace zarvel {
namespace {

ChangeOutcome::Kind KindOfFailure(StatusCode step) {
  switch (step) {
    // A database that cannot be opened or locked is not one this run can
    // read, like one that is no qBittorrent database.
    case StatusCode::kNotOpened:
    case StatusCode::kNotRead: return ChangeOutcome::Kind::kLoadFailed;
    case StatusCode::kNoBackup: return ChangeOutcome::Kind::kBackupFailed;
    default: return ChangeOutcome::Kind::kSaveFailed;
  }
}

// Rows that all hold their new bytes already were moved by an earlier run:
// nothing was written and that run's backup stays.
ChangeOutcome::Kind KindOfMove(const TorrentsDbMove& moved, bool dry_run) {
  if (moved.matched == 0) return ChangeOutcome::Kind::kNotMatched;
  if (moved.changed == 0) return ChangeOutcome::Kind::kUnchanged;
  return dry_run ? ChangeOutcome::Kind::kWouldSave : ChangeOutcome::Kind::kSaved;
}

// The move, or in a dry run its plan, which writes nothing: not even the
// removal of a killed run's temporary backup, which the move clears (the
// one name it can have is known, so the backup folder need not be read).
Result<TorrentsDbMove> MoveOrPlan(FileSystem& fs, const TrackerChange& change,
                                  const TrackerMove& move, const ChangeOutcome& outcome) {
  if (change.dry_run) return PlanTorrentsDbMove(fs, outcome.listed_path, move);
  const TorrentsDbBackup backup{outcome.backup_path, TemporaryPathFor(outcome.backup_path)};
  (void)fs.Remove(backup.temporary_path);
  return MoveTorrentsDbTrackers(fs, outcome.listed_path, backup, move);
}

}  // namespace

ChangeOutcome ChangeTorrentsDb(FileSystem& fs, const TrackerChange& change, const TrackerMove& move,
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
  Result<TorrentsDbMove> moved = MoveOrPlan(fs, change, move, outcome);
  if (!moved.ok()) {
    outcome.kind = KindOfFailure(moved.status().code());
    outcome.error = moved.error_text();
    return outcome;
  }
  for (const SkippedRow& row : moved.value().skipped) {
    outcome.notes.push_back("skip row of database: " + listed_path +
                            ", torrent id: " + QuoteText(row.torrent_id) + ", err: " + row.error);
  }
  outcome.kind = KindOfMove(moved.value(), change.dry_run);
  return outcome;
}

}  // namespace zarvel
