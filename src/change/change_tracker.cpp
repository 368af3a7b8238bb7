#include "change/change_tracker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "change/copy_file.h"
#include "change/place_in_dir.h"
#include "change/tracker_url.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/trim.h"
#include "torrent/writer.h"

namespace zarvel {
namespace {

// What is known of a file on disk: enough to tell whether two paths reach
// the same file.
struct FileId {
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
  bool regular = false;

  bool Same(const FileId& other) const {
    return known && other.known && dev == other.dev && ino == other.ino;
  }
};

FileId IdOf(const struct stat& st) {
  return FileId{true, st.st_dev, st.st_ino, S_ISREG(st.st_mode)};
}

FileId StatFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? IdOf(st) : FileId{};
}

// Moves "announce" to the new tracker, and with it every URL of
// "announce-list" that names the old one: clients that know "announce-list"
// ignore "announce", so a torrent with the old tracker left there would not
// have moved.
void SetNewTracker(TorrentMeta& meta, std::string_view old_form, const std::string& new_url) {
  meta.announce = new_url;
  if (!meta.announce_list) return;
  for (std::vector<std::string>& tier : *meta.announce_list) {
    for (std::string& url : tier) {
      if (RemoveHttpPrefix(url) == old_form) url = new_url;
    }
  }
}

// Copies the listed file into the backup directory. Refuses a backup that
// could not keep the old bytes anywhere: no directory named (the copy would
// land in the root directory), or a backup path that is the listed file.
Status BackUp(const std::string& listed_path, const FileId& listed, const std::string& backup_dir,
              std::string* backup_path) {
  if (TrimSpace(backup_dir).empty()) {
    return Status::Error("copy " + listed_path + ": no backup directory given");
  }
  *backup_path = PlaceInDir(backup_dir, listed_path);
  if (listed.Same(StatFile(*backup_path))) {
    return Status::Error("copy " + *backup_path + ": the backup path is the torrent file itself");
  }
  return CopyFile(listed_path, *backup_path);
}

// After a failed write: the torrent file itself gets its previous bytes back
// from the backup copy; an incomplete regular file elsewhere is removed. A
// symbolic link or a device that the output path named is left alone.
void UndoFailedSave(const std::string& output_path, const FileId& output, const FileId& listed,
                    const std::string& backup_path) {
  if (output.Same(listed)) {
    Status restored = CopyFile(backup_path, output_path);
    if (!restored.ok()) {
      LogLine("failed to restore file: ", output_path, " from backup: ", backup_path,
              ", err: ", restored.text());
    }
    return;
  }
  struct stat link;
  if (output.regular && ::lstat(output_path.c_str(), &link) == 0 && output.Same(IdOf(link))) {
    ::unlink(output_path.c_str());
  }
}

// Drops whatever the file held beyond the bytes just written: the tail of a
// longer previous torrent, so that the file holds exactly the new bytes, or
// after a failed write exactly those written before it. Only regular files
// have a length to cut.
Status CutAfterWritten(int fd, const struct stat& before, const FileId& output,
                       const std::string& output_path) {
  if (!output.regular) return Status::Ok();
  off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end < 0) return Status::Error(OpErrorText("write", output_path, errno));
  if (end < before.st_size && ::ftruncate(fd, end) != 0) {
    return Status::Error(OpErrorText("write", output_path, errno));
  }
  return Status::Ok();
}

// Rewrites the output file in place (same inode, mode and owner) with the
// changed record, and logs the outcome.
void SaveTorrent(const std::string& output_path, const FileId& listed,
                 const std::string& backup_path, const TorrentMeta& meta, RunCounters& counters) {
  // Non-blocking, so that a FIFO in the output's place fails instead of
  // hanging the run; regular files do not notice. No O_TRUNC: the new bytes
  // overwrite the old ones and only a shorter torrent cuts the tail after
  // them (CutAfterWritten). The file ends up exactly as with truncation at
  // open, but the file system keeps the blocks it had: truncating to zero
  // frees them, and on ext4 also forces the rewritten data out to disk at
  // close, which made each rewrite ten to a hundred times slower.
  int fd = ::open(output_path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    LogLine("skip, failed to open file for write: ", output_path,
            ", err: ", OpErrorText("open", output_path, errno));
    return;
  }
  struct stat st;
  FileId output = ::fstat(fd, &st) == 0 ? IdOf(st) : FileId{};
  Status written = WriteTorrent(fd, meta, output_path);
  Status cut = CutAfterWritten(fd, st, output, output_path);
  if (written.ok()) written = cut;
  ::close(fd);
  if (!written.ok()) {
    LogLine("failed to save file: ", output_path);
    UndoFailedSave(output_path, output, listed, backup_path);
    return;
  }
  ++counters.FilesChanged;
  LogLine("successfully saved file: ", output_path);
}

}  // namespace

void ChangeTracker(const std::string& listed_path, TorrentMeta& meta, const RunSettings& settings,
                   RunCounters& counters) {
  const std::string_view old_form = RemoveHttpPrefix(settings.OldTrackerURL);
  if (RemoveHttpPrefix(meta.announce) != old_form) return;
  ++counters.FilesMatched;
  SetNewTracker(meta, old_form, settings.NewTrackerURL);

  const FileId listed = StatFile(listed_path);
  std::string backup_path;
  Status backed_up = BackUp(listed_path, listed, settings.BackupDir, &backup_path);
  if (!backed_up.ok()) {
    LogLine("skip, failed to backup file: ", listed_path, ", err: ", backed_up.text());
    return;
  }
  const std::string& output_dir = settings.DstDir.empty() ? settings.SourceDir : settings.DstDir;
  SaveTorrent(PlaceInDir(output_dir, listed_path), listed, backup_path, meta, counters);
}

}  // namespace zarvel
