#include "platform/read_ahead.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_handle.h"

namespace zarvel {

namespace {

// True when the byte at `offset` is in the page cache: a read that may not
// wait for the disk gets it. The loop reads files whole, from the start, so
// a cached last byte stands for a cached file.
// A file system that cannot answer (tmpfs has no such reads) is taken as
// cached when it lives in memory, and as on disk otherwise.
bool IsCached(int fd, off_t offset) {
  char byte;
  struct iovec vec = {&byte, 1};
  if (::preadv2(fd, &vec, 1, offset, RWF_NOWAIT) == 1) return true;
  if (errno != EOPNOTSUPP) return false;
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
}

Warmed HintOpenFile(int fd, uint64_t max_bytes) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return {};
  uint64_t wanted = std::min(static_cast<uint64_t>(st.st_size), max_bytes);
  if (IsCached(fd, static_cast<off_t>(wanted - 1))) return {wanted, true};
  // Starts the reads and returns: the pages arrive while the loop is busy
  // with earlier files.
  if (::posix_fadvise(fd, 0, static_cast<off_t>(wanted), POSIX_FADV_WILLNEED) != 0) return {};
  return {wanted, false};
}

}  // namespace

Warmed HintPageCache(const std::string& path, uint64_t max_bytes) {
  // Looking first keeps a device or a FIFO from being opened here: opening
  // some devices does something, and the loop will refuse them anyway.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file.valid()) return {};
  return HintOpenFile(file.get(), max_bytes);
}

ReadAhead::ReadAhead(const std::vector<std::string>& paths, Limits limits, WarmFile warm)
    : paths_(paths),
      limits_{std::max<size_t>(limits.threads, 1),
              std::max<uint64_t>(limits.budget_bytes, 1),
              std::max<size_t>(limits.max_files, 1),
              std::max<size_t>(limits.probe_stride, 1),
              limits.cached_streak,
              limits.sample_files},
      // Each thread holds one file's share of the budget while it warms the
      // file, so the budget holds with every thread busy on a large file;
      // half the budget is left for the files warmed already.
      file_cap_(std::max<uint64_t>(limits_.budget_bytes / (2 * limits_.threads), 1)),
      warm_(std::move(warm)),
      counted_(limits_.max_files, 0) {
  // A warm cache needs no threads, and a process that never starts one
  // keeps the single-threaded fast paths of the C library.
  size_t threads = SampleFindsFileOnDisk() ? std::min(limits_.threads, paths_.size()) : 0;
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool ReadAhead::SampleFindsFileOnDisk() const {
  if (limits_.sample_files == 0) return !paths_.empty();
  size_t samples = std::min(limits_.sample_files, paths_.size());
  for (size_t i = 0; i < samples; ++i) {
    Warmed warmed = warm_(paths_[i * paths_.size() / samples], file_cap_);
    if (warmed.bytes > 0 && !warmed.cached) return true;
  }
  return false;
}

bool ReadAhead::MayClaim() const {
  return next_ - reached_ < limits_.max_files && ahead_bytes_ + file_cap_ <= limits_.budget_bytes;
}

void ReadAhead::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    room_.wait(lock, [this] { return stopping_ || next_ >= paths_.size() || MayClaim(); });
    if (stopping_ || next_ >= paths_.size()) return;
    size_t index = next_;
    next_ += cached_run_ >= limits_.cached_streak ? limits_.probe_stride : 1;
    counted_[index % limits_.max_files] = file_cap_;
    ahead_bytes_ += file_cap_;
    lock.unlock();
    Warmed warmed = warm_(paths_[index], file_cap_);
    uint64_t took = std::min(warmed.bytes, file_cap_);
    lock.lock();
    // A file the loop has passed meanwhile has had its share released.
    if (index >= reached_) {
      ahead_bytes_ -= file_cap_ - took;
      counted_[index % limits_.max_files] = took;
    }
    if (warmed.cached) {
      ++cached_run_;
    } else {
      // A probe found a file on disk: the files it stepped over are most
      // likely there too, so warming goes back for them, unless another
      // thread has claimed a file beyond meanwhile.
      if (cached_run_ >= limits_.cached_streak && next_ == index + limits_.probe_stride) {
        next_ = std::max(index + 1, reached_ + 1);
      }
      cached_run_ = 0;
    }
  }
}

void ReadAhead::Release(size_t up_to) {
  size_t end = std::min(up_to, next_);
  for (size_t i = reached_; i < end; ++i) {
    uint64_t& counted = counted_[i % limits_.max_files];
    ahead_bytes_ -= counted;
    counted = 0;
  }
}

void ReadAhead::Reached(size_t index) {
  if (threads_.empty()) return;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < reached_) return;
    Release(index);
    reached_ = index;
    // The file the loop is on is being read already; warming starts after it.
    next_ = std::max(next_, index + 1);
    // Waking the threads for every file would cost a switch per file when
    // the cache is warm and they are far ahead: they are woken once half of
    // what they may hold ahead has been used up.
    wake = next_ - reached_ <= limits_.max_files / 2 && ahead_bytes_ <= limits_.budget_bytes / 2;
  }
  if (wake) room_.notify_all();
}

}  // namespace zarvel
