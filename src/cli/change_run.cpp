#include "cli/change_run.h"

#include <cstddef>
#include <cstdint>

#include "change/change_tracker.h"
#include "cli/run_steps.h"
#include "platform/glob.h"
#include "platform/interrupt.h"
#include "platform/log.h"
#include "report/torrent_report.h"
#include "torrent/reader.h"

namespace zarvel {
namespace {

constexpr size_t kLoadFailed = static_cast<size_t>(-1);

void LogLoadFailure(const std::string& path) {
  LogLine("failed to parse torrent: ", path, ", maybe the torrent is broken.");
}

void LogOutcome(const ChangeOutcome& outcome) {
  switch (outcome.kind) {
    case ChangeOutcome::Kind::kNotMatched: return;
    case ChangeOutcome::Kind::kBackupFailed:
      LogLine("skip, failed to backup file: ", outcome.listed_path, ", err: ", outcome.error);
      return;
    case ChangeOutcome::Kind::kOpenFailed:
      LogLine("skip, failed to open file for write: ", outcome.output_path,
              ", err: ", outcome.error);
      return;
    case ChangeOutcome::Kind::kSaveFailed:
      LogLine("failed to save file: ", outcome.output_path);
      if (!outcome.restore_error.empty()) {
        LogLine("failed to restore file: ", outcome.output_path,
                " from backup: ", outcome.backup_path, ", err: ", outcome.restore_error);
      }
      return;
    case ChangeOutcome::Kind::kSaved:
      LogLine("successfully saved file: ", outcome.output_path);
      return;
  }
}

// The files of one batch in listing order: each is either a load failure
// (its path kept here) or the index of its outcome in the batch's commit.
struct PendingLine {
  std::string failed_path;
  size_t outcome = kLoadFailed;
};

// The run's two counters, raised from the outcomes as their lines go out.
struct RunCounters {
  int64_t FilesMatched = 0;
  int64_t FilesChanged = 0;
};

// Commits the batch, then prints its files' lines in order and counts them.
void CommitAndLog(ChangeBatch& batch, std::vector<PendingLine>& pending, RunCounters& counters) {
  std::vector<ChangeOutcome> outcomes = batch.Commit();
  for (const PendingLine& line : pending) {
    if (line.outcome == kLoadFailed) {
      LogLoadFailure(line.failed_path);
      continue;
    }
    const ChangeOutcome& outcome = outcomes[line.outcome];
    if (outcome.matched()) ++counters.FilesMatched;
    if (outcome.kind == ChangeOutcome::Kind::kSaved) ++counters.FilesChanged;
    LogOutcome(outcome);
  }
  pending.clear();
}

// A killed run may have left new bytes in temporary files that never
// replaced their torrents; they are of no use once the run is gone.
void RemoveLeftoverTemporaries(FileSystem& fs, const std::string& output_dir) {
  Result<std::vector<std::string>> leftovers =
      Glob(output_dir + "/" + std::string(kTemporaryPattern));
  if (!leftovers.ok()) return;
  for (const std::string& path : leftovers.value()) (void)fs.Remove(path);
}

// Ends an interrupted or completed run: the interruption line when there
// was one, the summary, the exit status.
int EndRun(int64_t matched, int64_t changed) {
  const int signal_number = InterruptSignal();
  if (signal_number != 0) LogLine("interrupted by ", InterruptName(signal_number), ", stopping");
  PrintSummary(matched, changed);
  return signal_number == 0 ? 0 : 128 + signal_number;
}

}  // namespace

int RunChange(const RunSettings& settings, const std::vector<std::string>& files, FileSystem& fs) {
  TrackerChange change{settings.OldTrackerURL, settings.NewTrackerURL, settings.BackupDir,
                       settings.DstDir.empty() ? settings.SourceDir : settings.DstDir};
  RemoveLeftoverTemporaries(fs, change.output_dir);
  ChangeBatch batch(fs, change);
  std::vector<PendingLine> pending;
  RunCounters counters;
  for (const std::string& path : files) {
    if (InterruptSignal() != 0) break;
    Result<TorrentMeta> loaded = ReadTorrentFile(path);
    if (loaded.ok()) {
      pending.push_back(PendingLine{std::string(), batch.Add(path, loaded.value())});
    } else {
      pending.push_back(PendingLine{path, kLoadFailed});
    }
    if (batch.Full()) CommitAndLog(batch, pending, counters);
  }
  CommitAndLog(batch, pending, counters);
  Status durable = batch.Finish();
  if (!durable.ok()) LogLine("failed to make the changes durable, err: ", durable.text());
  return EndRun(counters.FilesMatched, counters.FilesChanged);
}

int RunReport(const std::vector<std::string>& files, TextSink& out) {
  for (const std::string& path : files) {
    if (InterruptSignal() != 0) break;
    Result<TorrentMeta> loaded = ReadTorrentFile(path);
    if (loaded.ok()) {
      PrintTorrentInfo(path, loaded.value(), out);
    } else {
      LogLoadFailure(path);
    }
  }
  return EndRun(0, 0);
}

}  // namespace zarvel
