// Reading ahead of a loop over files: keeps the disk busy with the next
// files while the loop works on the current one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarvel {

/// What warming one file did.
struct Warmed {
  /// The bytes asked for, counted against the budget; 0 for a file skipped.
  uint64_t bytes = 0;
  /// The file's bytes were in memory already.
  bool cached = false;
};

/// Brings the start of the file at `path` toward memory, up to `max_bytes`.
/// It reads nothing into the caller's memory: it is a hint, and the loop
/// reads the file itself afterwards, by its own rules.
using WarmFile = std::function<Warmed(const std::string& path, uint64_t max_bytes)>;

/// The default WarmFile: asks the kernel to read the regular file at `path`
/// into the page cache (posix_fadvise WILLNEED) and returns at once, unless
/// the last byte wanted is cached already. Opening a file whose inode is not
/// cached is itself a read from disk, which is why it runs on several
/// threads. Anything but a regular file is left alone, unopened, and a file
/// that cannot be opened is skipped: the loop meets the same condition and
/// reports it.
Warmed HintPageCache(const std::string& path, uint64_t max_bytes);

/// Warms `paths` in their order on a few threads, ahead of a loop that
/// visits them in the same order and calls Reached() on each. At any time
/// the files warmed beyond the loop's position add up to at most
/// `budget_bytes` (a larger file has only its head warmed), and no more than
/// `max_files` files are ahead. Warming never changes what the loop reads,
/// only how long it waits for it. Once a run of files were all cached, only
/// one file in `probe_stride` is warmed, as a probe: a warm cache then costs
/// next to nothing, and the first probe that finds a file on disk brings
/// every file back. Before any thread starts, up to `sample_files` files
/// spread over the list are looked at: when all of them are cached, no
/// thread starts at all and the loop runs exactly as it would alone.
class ReadAhead {
 public:
  struct Limits {
    size_t threads = 4;
    uint64_t budget_bytes = uint64_t{32} << 20;
    size_t max_files = 1024;
    size_t probe_stride = 16;
    size_t cached_streak = 32;
    size_t sample_files = 8;
  };

  /// Starts warming at once. `paths` must outlive this object.
  ReadAhead(const std::vector<std::string>& paths, Limits limits, WarmFile warm = HintPageCache);
  /// Stops the threads, waiting for the files they are warming.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  /// The loop starts on paths[index]: every file before it is done with.
  /// REQUIRES: index grows from call to call.
  void Reached(size_t index);

 private:
  bool SampleFindsFileOnDisk() const;
  void Work();
  bool MayClaim() const;
  void Release(size_t up_to);

  const std::vector<std::string>& paths_;
  const Limits limits_;
  const uint64_t file_cap_;
  const WarmFile warm_;

  std::mutex mutex_;
  std::condition_variable room_;
  bool stopping_ = false;
  size_t reached_ = 0;  // the file the loop is on
  size_t next_ = 0;     // the next file to warm
  uint64_t ahead_bytes_ = 0;
  size_t cached_run_ = 0;  // files found cached one after another
  // Bytes counted for each file in [reached_, next_), by index modulo
  // max_files: the head's share while it is warmed, then what it took.
  std::vector<uint64_t> counted_;
  std::vector<std::thread> threads_;
};

}  // namespace zarvel
