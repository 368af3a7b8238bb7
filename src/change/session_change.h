// The change of each file a run lists, by its kind: a torrent, a client's
// resume file, or qBittorrent's database.
#pragma once

#include <cstddef>
#include <string>

#include "change/change_batch.h"
#include "platform/file_system.h"
#include "resume/session_file.h"
#include "torrent/tracker_url.h"

namespace zarvel {

/// Where the outcome of one listed file is: known already (`ready`), or the
/// one at `index` in the batch's next Commit.
struct FileChange {
  static constexpr size_t kReady = static_cast<size_t>(-1);
  size_t index = kReady;
  ChangeOutcome ready;
};

/// The changes of a run's listed files, in listing order. A torrent is
/// loaded and added to the batch; a resume file is read, its trackers moved
/// (MoveResumeTrackers) and its new bytes added to the batch; a database is
/// changed at once (ChangeTorrentsDb). All of them use the batch's tracker
/// move, whose comparison form is made once for the whole run. In a dry run
/// (TrackerChange::dry_run) the same steps decide every outcome, and the
/// batch and the database change write nothing.
class SessionChange {
 public:
  /// REQUIRES: `change` and `batch` outlive this.
  SessionChange(FileSystem& fs, const TrackerChange& change, ChangeBatch& batch);

  /// Loads the file at `path` by its kind and stages its change. A file
  /// that cannot be read or decoded is kLoadFailed, one that does not name
  /// the old tracker kNotMatched, both ready at once.
  [[nodiscard]] FileChange Change(const std::string& path);

 private:
  FileChange ChangeTorrent(const std::string& path);
  FileChange ChangeResumeFile(const std::string& path, SessionFile kind);
  RtorrentTrackers RtorrentTrackersOf(const std::string& path, SessionFile kind) const;

  FileSystem& fs_;
  const TrackerChange& change_;
  ChangeBatch& batch_;
  const TrackerMove& move_;  // the batch's
  // The last torrent listed that names the old tracker.
  std::string moved_torrent_;
};

}  // namespace zarvel
