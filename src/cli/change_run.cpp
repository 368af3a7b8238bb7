#include "cli/change_run.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>

#include "change/change_tracker.h"
#include "change/database_change.h"
#include "change/tracker_url.h"
#include "cli/run_steps.h"
#include "platform/glob.h"
#include "platform/interrupt.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/pattern.h"
#include "platform/read_ahead.h"
#include "report/torrent_report.h"
#include "resume/rtorrent_resume.h"
#include "resume/running_client.h"
#include "resume/session_file.h"
#include "torrent/reader.h"

namespace zarvel {
namespace {

// The most that a resume file may hold: far beyond any client's.
constexpr size_t kMaxResumeSize = size_t{256} << 20;

void LogLoadFailure(const std::string& path) {
  LogLine("failed to parse torrent: ", path, ", maybe the torrent is broken.");
}

void LogOutcome(const ChangeOutcome& outcome) {
  for (const std::string& note : outcome.notes) LogLine(note);
  switch (outcome.kind) {
    case ChangeOutcome::Kind::kNotMatched: return;
    case ChangeOutcome::Kind::kLoadFailed: LogLoadFailure(outcome.listed_path); return;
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
    case ChangeOutcome::Kind::kUnchanged:
      LogLine("unchanged, already on the new tracker: ", outcome.output_path);
      return;
  }
}

// One file of the batch in flight, in listing order: its outcome is either
// known already (`ready`) or the one at `index` in the batch's commit.
struct PendingLine {
  static constexpr size_t kReady = static_cast<size_t>(-1);
  size_t index = kReady;
  ChangeOutcome ready;
};

PendingLine Ready(ChangeOutcome::Kind kind, const std::string& path) {
  PendingLine line;
  line.ready.kind = kind;
  line.ready.listed_path = path;
  return line;
}

PendingLine Staged(size_t index) {
  PendingLine line;
  line.index = index;
  return line;
}

// The run's two counters, raised from the outcomes as their lines go out.
struct RunCounters {
  int64_t FilesMatched = 0;
  int64_t FilesChanged = 0;
};

// Commits the batch, then prints its files' lines in order and counts them.
void CommitAndLog(ChangeBatch& batch, std::vector<PendingLine>& pending, RunCounters& counters) {
  std::vector<ChangeOutcome> outcomes = batch.Commit();
  for (const PendingLine& line : pending) {
    const ChangeOutcome& outcome =
        line.index == PendingLine::kReady ? line.ready : outcomes[line.index];
    if (outcome.matched()) ++counters.FilesMatched;
    if (outcome.kind == ChangeOutcome::Kind::kSaved) ++counters.FilesChanged;
    LogOutcome(outcome);
  }
  pending.clear();
}

// What the loop carries from one listed file to the next: the last torrent
// that named the old tracker.
struct RunMemory {
  std::string moved_torrent;
};

// rTorrent puts a torrent's own trackers back from the torrent at every
// start, and takes from <torrent>.libtorrent_resume only their settings: their
// entries there move only together with a torrent that names the old
// tracker, which the listing's byte order puts just before it. Trackers added
// at run time live in the resume data alone, and move with it.
Result<MovedBytes> MoveRtorrentResume(const std::string& path, std::string_view bytes,
                                      const TrackerMove& move, const RunMemory& memory) {
  constexpr std::string_view kSuffix = ".libtorrent_resume";
  const std::string_view torrent{path.data(), path.size() - kSuffix.size()};
  const RtorrentTrackers which =
      torrent == memory.moved_torrent ? RtorrentTrackers::kAll : RtorrentTrackers::kExtraOnly;
  return MoveRtorrentResumeTrackers(bytes, move, which);
}

// Loads one listed file by its kind and stages its change.
PendingLine ChangeFile(const std::string& path, const TrackerChange& change, FileSystem& fs,
                       ChangeBatch& batch, RunMemory& memory) {
  const SessionFile kind = KindOfSessionFile(path);
  if (kind == SessionFile::kTorrent) {
    LoadedFile file;
    Result<TorrentMeta> loaded = ReadTorrentFile(path, file);
    if (!loaded.ok()) return Ready(ChangeOutcome::Kind::kLoadFailed, path);
    if (NamesOldTracker(loaded.value(), RemoveHttpPrefix(change.old_url))) {
      memory.moved_torrent = path;
    }
    return Staged(batch.Add(path, loaded.value(), file));
  }
  if (kind == SessionFile::kTorrentsDb) {
    PendingLine line;
    line.ready = ChangeTorrentsDb(fs, change, path);
    return line;
  }
  Result<std::string> bytes = fs.ReadFile(path, kMaxResumeSize);
  if (!bytes.ok()) return Ready(ChangeOutcome::Kind::kLoadFailed, path);
  const TrackerMove move{RemoveHttpPrefix(change.old_url), change.new_url};
  Result<MovedBytes> moved = kind == SessionFile::kRtorrentResume
                                 ? MoveRtorrentResume(path, bytes.value(), move, memory)
                                 : MoveResumeTrackers(kind, bytes.value(), move);
  if (!moved.ok()) return Ready(ChangeOutcome::Kind::kLoadFailed, path);
  if (!moved.value().matched) return Ready(ChangeOutcome::Kind::kNotMatched, path);
  const std::string_view pieces[] = {moved.value().bytes};
  return Staged(batch.AddChanged(path, pieces, LoadedFile{bytes.value(), std::nullopt}));
}

// A client running on its session folder writes the session over when it
// stops, and with it would throw the change away: such a folder is left as
// it is, with one line that says why. Returns the folders left.
std::set<std::string> FindHeldFolders(const std::vector<std::string>& files) {
  std::set<std::string> seen;
  std::set<std::string> held;
  ClientWatch watch(ScanClientProcesses());
  for (const std::string& path : files) {
    const std::string dir = DirName(path);
    if (!seen.insert(dir).second) continue;
    FolderCheck check = watch.Check(dir);
    for (const std::string& note : check.notes) LogLine(note);
    std::optional<RunningClient>& running = check.running;
    if (!running) continue;
    held.insert(dir);
    const std::string where = running->host.empty() ? "as process " + std::to_string(running->pid)
                                                    : "on host " + running->host;
    LogLine("skip folder: ", dir, ", ", running->client, " is running ", where, " (",
            running->trace, "): stop the client first");
  }
  return held;
}

// A killed run may have left new bytes in temporary files that never
// replaced their torrents; they are of no use once the run is gone. They
// lie in the folders the run writes to: the destination folder, or each
// folder the listing read from, except those a running client holds, and
// the backup folder, where a database's backup is written under a
// temporary name too.
void RemoveLeftoverTemporaries(FileSystem& fs, const TrackerChange& change,
                               const std::vector<std::string>& files,
                               const std::set<std::string>& held) {
  std::set<std::string> dirs;
  if (!change.output_dir.empty()) {
    dirs.insert(change.output_dir);
  } else {
    for (const std::string& path : files) dirs.insert(DirName(path));
  }
  if (!change.backup_dir.empty()) dirs.insert(change.backup_dir);
  for (const std::string& dir : dirs) {
    if (held.contains(dir)) continue;
    for (const std::string& name : ReadDirNames(dir)) {
      if (IsTemporaryName(name)) (void)fs.Remove(dir + "/" + name);
    }
  }
}

// Where the changed files go. Without a destination folder each file is
// changed where it was listed: for a plain source folder the path is built
// from that folder as typed; a pattern reaches other folders, and each file
// then stays at its listed path.
TrackerChange MakeTrackerChange(const RunSettings& settings) {
  TrackerChange change{settings.OldTrackerURL, settings.NewTrackerURL, settings.BackupDir,
                       settings.DstDir};
  change.names_may_repeat = HasPatternChars(settings.SourceDir);
  if (change.output_dir.empty() && !change.names_may_repeat) change.output_dir = settings.SourceDir;
  return change;
}

// Ends an interrupted or completed run: the interruption line when there
// was one, the summary, the exit status.
int EndRun(int64_t matched, int64_t changed, bool held_folder = false) {
  const int signal_number = InterruptSignal();
  if (signal_number != 0) LogLine("interrupted by ", InterruptName(signal_number), ", stopping");
  PrintSummary(matched, changed);
  if (signal_number != 0) return 128 + signal_number;
  return held_folder ? kExitClientRunning : 0;
}

}  // namespace

int RunChange(const RunSettings& settings, const std::vector<std::string>& files, FileSystem& fs) {
  const TrackerChange change = MakeTrackerChange(settings);
  const std::set<std::string> held = FindHeldFolders(files);
  RemoveLeftoverTemporaries(fs, change, files, held);
  ChangeBatch batch(fs, change);
  std::vector<PendingLine> pending;
  RunCounters counters;
  RunMemory memory;
  // The next files come from disk while the loop handles this one.
  ReadAhead read_ahead(files, ReadAhead::Limits{});
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i];
    if (InterruptSignal() != 0) break;
    read_ahead.Reached(i);
    if (!held.empty() && held.contains(DirName(path))) continue;
    pending.push_back(ChangeFile(path, change, fs, batch, memory));
    if (batch.Full()) CommitAndLog(batch, pending, counters);
  }
  CommitAndLog(batch, pending, counters);
  Status durable = batch.Finish();
  if (!durable.ok()) LogLine("failed to make the changes durable, err: ", durable.text());
  return EndRun(counters.FilesMatched, counters.FilesChanged, !held.empty());
}

int RunReport(const std::vector<std::string>& files, TextSink& out) {
  ReadAhead read_ahead(files, ReadAhead::Limits{});
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i];
    if (InterruptSignal() != 0) break;
    read_ahead.Reached(i);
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
