#include "change/change_tracker.h"

#include <utility>

#include "change/place_in_dir.h"
#include "change/tracker_url.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/trim.h"
#include "torrent/writer.h"

namespace zarvel {
namespace {

// A batch is committed when it holds this many changed files or this many
// new bytes: enough that one barrier serves many files, few enough that the
// log lines of a batch do not wait long and a batch's bytes stay bounded.
constexpr size_t kBatchFiles = 512;
constexpr size_t kBatchBytes = size_t{64} << 20;

// Moves every URL of the torrent that names the old tracker: "announce" when
// it does (another tracker there stays), and each such URL of
// "announce-list", which clients announce to in every tier.
void SetNewTracker(TorrentMeta& meta, std::string_view old_form, const std::string& new_url) {
  if (RemoveHttpPrefix(meta.announce) == old_form) meta.announce = new_url;
  if (!meta.announce_list) return;
  for (std::vector<std::string>& tier : *meta.announce_list) {
    for (std::string& url : tier) {
      if (RemoveHttpPrefix(url) == old_form) url = new_url;
    }
  }
}

size_t SizeOf(Pieces bytes) {
  size_t size = 0;
  for (std::string_view piece : bytes) size += piece.size();
  return size;
}

bool Equals(Pieces bytes, std::string_view text) {
  for (std::string_view piece : bytes) {
    if (!text.starts_with(piece)) return false;
    text.remove_prefix(piece.size());
  }
  return text.empty();
}

std::string Join(Pieces bytes) {
  std::string joined;
  joined.reserve(SizeOf(bytes));
  for (std::string_view piece : bytes) joined.append(piece);
  return joined;
}

}  // namespace

struct ChangeBatch::Staged {
  size_t index = 0;
  bool in_place = false;
  std::string temporary_path;  // renamed over the output at commit
  bool linked_backup = false;  // the backup is another name of the listed file
  std::string bytes;           // in place: the new bytes, written at commit
  Result<FileStatus> listed = Status::Error("");
  Result<FileStatus> output = Status::Error("");
};

std::string TemporaryPathFor(std::string_view output_path) {
  size_t slash = output_path.rfind('/');
  size_t base = slash == std::string_view::npos ? 0 : slash + 1;
  std::string path(output_path.substr(0, base));
  path.push_back('.');
  path.append(output_path.substr(base));
  path.append(".zarvel-tmp");  // as IsTemporaryName knows it
  return path;
}

bool NamesOldTracker(const TorrentMeta& meta, std::string_view old_form) {
  if (RemoveHttpPrefix(meta.announce) == old_form) return true;
  if (!meta.announce_list) return false;
  for (const std::vector<std::string>& tier : *meta.announce_list) {
    for (const std::string& url : tier) {
      if (RemoveHttpPrefix(url) == old_form) return true;
    }
  }
  return false;
}

ChangeOutcome StartChange(const TrackerChange& change, const std::string& listed_path) {
  ChangeOutcome outcome;
  outcome.listed_path = listed_path;
  outcome.kind = ChangeOutcome::Kind::kBackupFailed;
  if (TrimSpace(change.backup_dir).empty()) {
    outcome.error = "copy " + listed_path + ": no backup directory given";
    return outcome;
  }
  outcome.backup_path = PlaceInDir(change.backup_dir, listed_path);
  outcome.output_path =
      change.output_dir.empty() ? listed_path : PlaceInDir(change.output_dir, listed_path);
  return outcome;
}

std::string BackupIsListedError(const std::string& backup_path) {
  return "copy " + backup_path + ": the backup path is the torrent file itself";
}

bool IsTemporaryName(std::string_view name) {
  constexpr std::string_view kSuffix = ".zarvel-tmp";
  return name.size() > kSuffix.size() + 1 && name.starts_with('.') && name.ends_with(kSuffix);
}

ChangeBatch::ChangeBatch(FileSystem& fs, TrackerChange change)
    : fs_(fs), change_(std::move(change)), old_form_(RemoveHttpPrefix(change_.old_url)) {}

ChangeBatch::~ChangeBatch() = default;

size_t ChangeBatch::Add(const std::string& listed_path, TorrentMeta& meta) {
  return Add(listed_path, meta, std::nullopt);
}

size_t ChangeBatch::Add(const std::string& listed_path, TorrentMeta& meta,
                        std::optional<std::string_view> loaded) {
  if (!NamesOldTracker(meta, old_form_)) {
    outcomes_.emplace_back().listed_path = listed_path;
    return outcomes_.size() - 1;
  }
  SetNewTracker(meta, old_form_, change_.new_url);
  EncodedTorrent encoded = EncodeTorrentPieces(meta);
  return AddChanged(listed_path, encoded.pieces, loaded);
}

size_t ChangeBatch::AddChanged(const std::string& listed_path, Pieces bytes,
                               std::optional<std::string_view> loaded) {
  const size_t index = outcomes_.size();
  ChangeOutcome& outcome = outcomes_.emplace_back(StartChange(change_, listed_path));
  if (outcome.backup_path.empty()) return index;

  Result<FileStatus> entry = fs_.LinkStat(outcome.output_path);
  const bool replaces_listed =
      entry.ok() && ReplacesListed(listed_path, outcome.output_path, entry.value());
  // A file that an earlier run changed already is left alone: writing the
  // same bytes again would replace the backup of its original with a copy
  // of the changed file.
  if (HoldsBytesAlready(outcome, entry, replaces_listed, bytes, loaded)) {
    outcome.kind = ChangeOutcome::Kind::kUnchanged;
    return index;
  }
  if (!ClaimBackupName(outcome)) return index;
  const bool linked = replaces_listed && IsLinkedBackup(outcome, entry.value());
  // Links and files with other names are kept by writing through them, in
  // place; so is a file the run may not write, whose open then fails as it
  // should rather than the file being replaced behind its permission bits.
  const bool replaceable =
      !entry.ok() || (entry.value().IsRegular() && (entry.value().links == 1 || linked) &&
                      fs_.CanWrite(outcome.output_path));
  // A torrent that the new file replaces can keep its bytes under the
  // backup's name: its old inode then lives on as the backup, with no byte
  // copied and nothing freed when the new file takes its place. The link
  // fails where a backup of that name exists or is on another file system.
  if (replaceable && (linked || (replaces_listed && entry.value().links == 1 &&
                                 fs_.Link(listed_path, outcome.backup_path).ok()))) {
    StageReplacement(index, bytes, &entry.value(), true);
    return index;
  }
  if (!CopyBackup(outcome)) return index;
  if (!replaceable) {
    StageInPlace(index, bytes);
    return index;
  }
  StageReplacement(index, bytes, entry.ok() ? &entry.value() : nullptr, false);
  return index;
}

bool ChangeBatch::ReplacesListed(const std::string& listed_path, const std::string& output_path,
                                 const FileStatus& output) {
  if (listed_path == output_path) return true;
  Result<FileStatus> listed = fs_.Stat(listed_path);
  return listed.ok() && listed.value().SameFile(output);
}

bool ChangeBatch::HoldsBytesAlready(const ChangeOutcome& outcome, const Result<FileStatus>& entry,
                                    bool replaces_listed, Pieces bytes,
                                    std::optional<std::string_view> loaded) {
  if (!entry.ok()) return false;
  if (replaces_listed && loaded) return Equals(bytes, *loaded);
  // Only a file of the same size can hold the bytes; a link is read
  // through.
  const size_t size = SizeOf(bytes);
  if (entry.value().IsRegular() && static_cast<size_t>(entry.value().size) != size) return false;
  Result<std::string> held = fs_.ReadFile(outcome.output_path, size);
  return held.ok() && Equals(bytes, held.value());
}

// Backups are named by base name alone: where the listed files come from
// several folders, a later file of the same name would replace the backup
// (and, with a destination folder, the output) of the earlier one. It is
// left as it is instead. The names are kept for the whole run where they
// may repeat, for the batch otherwise.
bool ChangeBatch::ClaimBackupName(ChangeOutcome& outcome) {
  if (backup_names_.emplace(BaseName(outcome.listed_path)).second) return true;
  outcome.error = "copy " + outcome.listed_path + ": " + outcome.backup_path +
                  " is the backup of another file of this run with the same name";
  return false;
}

// A backup that is already the torrent's own file under a second name (what
// a run killed before the new file took its place leaves) is the backup the
// change would make. The same name in the same folder would be the torrent
// itself, and a file with yet other names is written in place, which a
// backup must not follow.
bool ChangeBatch::IsLinkedBackup(const ChangeOutcome& outcome, const FileStatus& output) {
  if (!output.IsRegular() || output.links != 2) return false;
  Result<FileStatus> backup = fs_.LinkStat(outcome.backup_path);
  if (!backup.ok() || !backup.value().SameFile(output)) return false;
  Result<FileStatus> backup_dir = fs_.Stat(change_.backup_dir);
  Result<FileStatus> output_dir = fs_.Stat(DirName(outcome.output_path));
  return backup_dir.ok() && output_dir.ok() && !backup_dir.value().SameFile(output_dir.value());
}

// The new bytes go to a temporary file beside the output, to be renamed over
// it once they and the backup are durable.
void ChangeBatch::StageReplacement(size_t index, Pieces bytes, const FileStatus* like,
                                   bool linked_backup) {
  ChangeOutcome& outcome = outcomes_[index];
  std::string temporary = TemporaryPathFor(outcome.output_path);
  Status written = fs_.WriteNewFile(temporary, bytes, like);
  if (written.ok()) {
    Staged staged;
    staged.index = index;
    staged.temporary_path = std::move(temporary);
    staged.linked_backup = linked_backup;
    Stage(std::move(staged), SizeOf(bytes));
    return;
  }
  if (written.code() != StatusCode::kNotOpened) (void)fs_.Remove(temporary);
  // The torrent stays as it was, and may yet be written in place.
  if (linked_backup && !DetachBackup(outcome)) return;
  switch (written.code()) {
    case StatusCode::kNotOpened:
      // A folder that takes no new file may still hold a writable one.
      if (like != nullptr) {
        StageInPlace(index, bytes);
        return;
      }
      outcome.kind = ChangeOutcome::Kind::kOpenFailed;
      outcome.error = OpErrorText("open", outcome.output_path, written.sys_error());
      return;
    case StatusCode::kOwnerNotGiven: StageInPlace(index, bytes); return;
    default: outcome.kind = ChangeOutcome::Kind::kSaveFailed; return;
  }
}

// The backup copy, unless the backup path names the torrent file itself,
// which would leave no copy elsewhere.
bool ChangeBatch::CopyBackup(ChangeOutcome& outcome) {
  if (SameFile(fs_, outcome.listed_path, outcome.backup_path)) {
    outcome.error = BackupIsListedError(outcome.backup_path);
    return false;
  }
  Status copied = fs_.CopyFile(outcome.listed_path, outcome.backup_path);
  if (!copied.ok()) outcome.error = copied.text();
  return copied.ok();
}

// A backup that is a second name of a torrent that keeps its old bytes would
// follow whatever later happens to the torrent, and a later run would take
// it for the torrent itself: it becomes a copy of its own. The torrent holds
// the old bytes all along, so no instant lacks them. Where the copy fails,
// the outcome says the backup failed.
bool ChangeBatch::DetachBackup(ChangeOutcome& outcome) {
  Status copied = fs_.Remove(outcome.backup_path);
  if (copied.ok()) copied = fs_.CopyFile(outcome.listed_path, outcome.backup_path);
  if (copied.ok()) return true;
  outcome.kind = ChangeOutcome::Kind::kBackupFailed;
  outcome.error = copied.text();
  return false;
}

void ChangeBatch::StageInPlace(size_t index, Pieces bytes) {
  const ChangeOutcome& outcome = outcomes_[index];
  Staged staged;
  staged.index = index;
  staged.in_place = true;
  staged.bytes = Join(bytes);
  staged.listed = fs_.Stat(outcome.listed_path);
  staged.output = fs_.Stat(outcome.output_path);
  const size_t size = staged.bytes.size();
  Stage(std::move(staged), size);
}

void ChangeBatch::Stage(Staged staged, size_t size) {
  const ChangeOutcome& outcome = outcomes_[staged.index];
  output_dirs_.insert(change_.output_dir.empty() ? DirName(outcome.output_path)
                                                 : change_.output_dir);
  staged_bytes_ += size;
  staged_.push_back(std::move(staged));
}

bool ChangeBatch::Full() const {
  return staged_.size() >= kBatchFiles || staged_bytes_ >= kBatchBytes;
}

std::vector<ChangeOutcome> ChangeBatch::Commit() {
  CommitStaged();
  return std::exchange(outcomes_, {});
}

void ChangeBatch::CommitStaged() {
  if (staged_.empty()) return;
  // Nothing replaces an output before every backup and new file of the
  // batch is durable.
  const Status synced = Barrier();
  bool changed = false;
  for (Staged& staged : staged_) {
    ChangeOutcome& outcome = outcomes_[staged.index];
    outcome.kind = ChangeOutcome::Kind::kSaveFailed;
    if (synced.ok()) changed = true;
    if (synced.ok() && staged.in_place) {
      PutInPlace(staged);
    } else if (synced.ok() && fs_.Rename(staged.temporary_path, outcome.output_path).ok()) {
      outcome.kind = ChangeOutcome::Kind::kSaved;
    } else if (!staged.in_place) {
      (void)fs_.Remove(staged.temporary_path);
      if (staged.linked_backup) (void)DetachBackup(outcome);
    }
  }
  unsynced_ = changed;
  staged_.clear();
  staged_bytes_ = 0;
  if (!change_.names_may_repeat) backup_names_.clear();
}

void ChangeBatch::PutInPlace(Staged& staged) {
  ChangeOutcome& outcome = outcomes_[staged.index];
  const std::string_view bytes[] = {staged.bytes};
  Status written = fs_.Overwrite(outcome.output_path, bytes);
  if (written.ok()) {
    outcome.kind = ChangeOutcome::Kind::kSaved;
  } else if (written.code() == StatusCode::kNotOpened) {
    outcome.kind = ChangeOutcome::Kind::kOpenFailed;
    outcome.error = OpErrorText("open", outcome.output_path, written.sys_error());
  } else {
    RestoreOutput(staged, outcome);
  }
}

// After a failed write in place: the torrent file itself gets its previous
// bytes back from the backup copy; an incomplete regular file elsewhere is
// removed. A symbolic link or a device that the output path named is left
// alone.
void ChangeBatch::RestoreOutput(const Staged& staged, ChangeOutcome& outcome) {
  if (!staged.output.ok()) return;
  const FileStatus& output = staged.output.value();
  if (staged.listed.ok() && output.SameFile(staged.listed.value())) {
    Status restored = fs_.CopyFile(outcome.backup_path, outcome.output_path);
    if (!restored.ok()) outcome.restore_error = restored.text();
    return;
  }
  Result<FileStatus> entry = fs_.LinkStat(outcome.output_path);
  if (output.IsRegular() && entry.ok() && output.SameFile(entry.value())) {
    (void)fs_.Remove(outcome.output_path);
  }
}

Status ChangeBatch::Barrier() {
  // One sync per file system: the backup folder and the folders written to
  // often share one.
  std::set<dev_t> synced_devices;
  Status synced = SyncOnce(change_.backup_dir, synced_devices);
  for (const std::string& dir : output_dirs_) {
    if (synced.ok()) synced = SyncOnce(dir, synced_devices);
  }
  if (synced.ok()) unsynced_ = false;
  return synced;
}

// Syncs the file system that holds `dir` unless one of `synced` is it.
Status ChangeBatch::SyncOnce(const std::string& dir, std::set<dev_t>& synced) {
  Result<FileStatus> status = fs_.Stat(dir);
  if (status.ok() && synced.contains(status.value().device)) return Status::Ok();
  Status done = fs_.SyncFileSystem(dir);
  if (done.ok() && status.ok()) synced.insert(status.value().device);
  return done;
}

Status ChangeBatch::Finish() {
  CommitStaged();
  if (!unsynced_) return Status::Ok();
  return Barrier();
}

ChangeOutcome ChangeTracker(FileSystem& fs, const TrackerChange& change,
                            const std::string& listed_path, TorrentMeta& meta) {
  ChangeBatch batch(fs, change);
  batch.Add(listed_path, meta);
  std::vector<ChangeOutcome> outcomes = batch.Commit();
  (void)batch.Finish();
  return std::move(outcomes.front());
}

}  // namespace zarvel
