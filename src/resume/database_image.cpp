#include "resume/database_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/error_text.h"
#include "platform/file_handle.h"

namespace zarvel {
namespace {

// The write-ahead log's format, as SQLite's wal.c lays it out: a header of
// 32 bytes (magic, version, page size, checkpoint count, two salts, two
// checksums), then frames of a 24-byte header (page number, the database's
// size in pages after a commit or 0, the two salts, two checksums) and a
// page.
constexpr uint32_t kLogMagic = 0x377f0682;  // the low bit: big-endian checksums
constexpr uint32_t kLogVersion = 3007000;
constexpr size_t kLogHeaderSize = 32;
constexpr size_t kFrameHeaderSize = 24;

uint32_t BigEndian32(const unsigned char* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

uint32_t LittleEndian32(const unsigned char* bytes) {
  return (uint32_t{bytes[3]} << 24) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[1]} << 8) |
         uint32_t{bytes[0]};
}

// The log's checksum: two running sums over pairs of 32-bit words, read in
// the byte order that the log's magic number names. `size` is a multiple
// of 8 for every part of the log it covers.
void AddChecksum(bool big_endian, const unsigned char* bytes, size_t size, uint32_t sums[2]) {
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint32_t first = big_endian ? BigEndian32(bytes + i) : LittleEndian32(bytes + i);
    const uint32_t second = big_endian ? BigEndian32(bytes + i + 4) : LittleEndian32(bytes + i + 4);
    sums[0] += first + sums[1];
    sums[1] += second + sums[0];
  }
}

bool ChecksumIs(const uint32_t sums[2], const unsigned char* stored) {
  return sums[0] == BigEndian32(stored) && sums[1] == BigEndian32(stored + 4);
}

// Reads `size` bytes at `offset`; errno when the system refuses, EIO for
// bytes the file does not hold.
int ReadAt(int fd, off_t offset, unsigned char* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// What the log commits: its page size, how many frames from its start the
// last commit takes in, and the database's size in pages after it. No
// frames at all for a log that holds nothing.
struct LogCommits {
  size_t page_size = 0;
  uint32_t frames = 0;
  uint32_t database_pages = 0;
};

// The log's header, when it checks out: its page size, byte order and
// salts, and the checksum that its first frame continues.
struct LogHeader {
  size_t page_size = 0;
  bool big_endian = false;
  unsigned char salts[8] = {};
  uint32_t sums[2] = {0, 0};
};

// Nothing when the header does not check out; then the log holds nothing.
Result<std::optional<LogHeader>> ReadLogHeader(int fd, const std::string& path) {
  unsigned char bytes[kLogHeaderSize];
  if (int err = ReadAt(fd, 0, bytes, sizeof bytes); err != 0) {
    return Status::Error(OpErrorText("read", path, err));
  }
  LogHeader header;
  const uint32_t magic = BigEndian32(bytes);
  header.page_size = BigEndian32(bytes + 8);
  const size_t size = header.page_size;
  if ((magic & ~uint32_t{1}) != kLogMagic || size < 512 || size > 65536 ||
      (size & (size - 1)) != 0) {
    return std::optional<LogHeader>();
  }
  header.big_endian = (magic & 1) != 0;
  std::memcpy(header.salts, bytes + 16, sizeof header.salts);
  AddChecksum(header.big_endian, bytes, 24, header.sums);
  if (!ChecksumIs(header.sums, bytes + 24)) return std::optional<LogHeader>();
  if (BigEndian32(bytes + 4) != kLogVersion) {
    return Status::Error(path + ": a write-ahead log of an unknown format version");
  }
  return std::optional<LogHeader>(header);
}

// Follows the frames while their salts are the header's and their running
// checksum holds; the last commit among them ends what the log commits.
Result<LogCommits> FindCommits(int fd, const std::string& path, off_t log_size) {
  LogCommits commits;
  if (log_size <= static_cast<off_t>(kLogHeaderSize)) return commits;
  Result<std::optional<LogHeader>> read = ReadLogHeader(fd, path);
  if (!read.ok()) return read.status();
  if (!read.value()) return commits;
  LogHeader& header = *read.value();
  const size_t frame_size = kFrameHeaderSize + header.page_size;
  std::vector<unsigned char> frame(frame_size);
  uint32_t index = 0;
  for (off_t at = kLogHeaderSize; at + static_cast<off_t>(frame_size) <= log_size;
       at += static_cast<off_t>(frame_size)) {
    if (int err = ReadAt(fd, at, frame.data(), frame_size); err != 0) {
      return Status::Error(OpErrorText("read", path, err));
    }
    const unsigned char* head = frame.data();
    if (std::memcmp(head + 8, header.salts, sizeof header.salts) != 0) break;
    if (BigEndian32(head) == 0) break;
    AddChecksum(header.big_endian, head, 8, header.sums);
    AddChecksum(header.big_endian, head + kFrameHeaderSize, header.page_size, header.sums);
    if (!ChecksumIs(header.sums, head + 16)) break;
    ++index;
    if (const uint32_t pages = BigEndian32(head + 4); pages != 0) {
      commits = LogCommits{header.page_size, index, pages};
    }
  }
  return commits;
}

// Lays the committed frames over the image in log order, so that the later
// frame of a page wins. Pages beyond the database's size are not part of it.
Status ApplyCommits(int fd, const std::string& path, const LogCommits& commits,
                    unsigned char* image) {
  const size_t frame_size = kFrameHeaderSize + commits.page_size;
  unsigned char head[kFrameHeaderSize];
  for (uint32_t i = 0; i < commits.frames; ++i) {
    const off_t at = static_cast<off_t>(kLogHeaderSize + i * frame_size);
    if (int err = ReadAt(fd, at, head, sizeof head); err != 0) {
      return Status::Error(OpErrorText("read", path, err));
    }
    const uint32_t page = BigEndian32(head);
    if (page > commits.database_pages) continue;
    unsigned char* target = image + static_cast<size_t>(page - 1) * commits.page_size;
    if (int err = ReadAt(fd, at + static_cast<off_t>(kFrameHeaderSize), target, commits.page_size);
        err != 0) {
      return Status::Error(OpErrorText("read", path, err));
    }
  }
  return Status::Ok();
}

// A private, writable mapping of `size` bytes (at least one page): the
// file's first `from_file` bytes, zeros after them.
Result<std::pair<void*, size_t>> MapImage(int fd, const std::string& path, size_t size,
                                          size_t from_file) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t map_size = std::max<size_t>((size + page - 1) / page * page, page);
  void* map = ::mmap(nullptr, map_size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) return Status::Error(OpErrorText("map", path, errno));
  if (from_file > 0 && ::mmap(map, from_file, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd,
                              0) == MAP_FAILED) {
    const int err = errno;
    ::munmap(map, map_size);
    return Status::Error(OpErrorText("map", path, err));
  }
  return std::pair<void*, size_t>(map, map_size);
}

}  // namespace

Result<DatabaseImage> DatabaseImage::Read(int db_fd, const std::string& db_path) {
  struct stat st;
  if (::fstat(db_fd, &st) != 0) return Status::Error(OpErrorText("stat", db_path, errno));
  if (!S_ISREG(st.st_mode)) return Status::Error(db_path + ": not a regular file");
  const size_t file_size = static_cast<size_t>(st.st_size);

  const std::string log_path = db_path + "-wal";
  const FileHandle log(::open(log_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  LogCommits commits;
  off_t log_size = 0;
  if (log.valid()) {
    if (::fstat(log.get(), &st) != 0) return Status::Error(OpErrorText("stat", log_path, errno));
    if (!S_ISREG(st.st_mode)) return Status::Error(log_path + ": not a regular file");
    log_size = st.st_size;
    Result<LogCommits> found = FindCommits(log.get(), log_path, log_size);
    if (!found.ok()) return found.status();
    commits = found.value();
  } else if (errno != ENOENT) {
    return Status::Error(OpErrorText("open", log_path, errno));
  }

  size_t size = file_size;
  if (commits.frames > 0) {
    size = size_t{commits.database_pages} * commits.page_size;
    if (size > file_size + static_cast<size_t>(log_size)) {
      return Status::Error(log_path + ": commits more pages than it and the database hold");
    }
  }
  Result<std::pair<void*, size_t>> mapped =
      MapImage(db_fd, db_path, size, std::min(size, file_size));
  if (!mapped.ok()) return mapped.status();
  DatabaseImage image(mapped.value().first, mapped.value().second, size);
  Status applied = ApplyCommits(log.get(), log_path, commits, image.data());
  if (!applied.ok()) return applied;
  return image;
}

DatabaseImage::~DatabaseImage() { Unmap(); }

DatabaseImage::DatabaseImage(DatabaseImage&& other) noexcept
    : map_(std::exchange(other.map_, nullptr)),
      map_size_(std::exchange(other.map_size_, 0)),
      size_(std::exchange(other.size_, 0)) {}

DatabaseImage& DatabaseImage::operator=(DatabaseImage&& other) noexcept {
  if (this != &other) {
    Unmap();
    map_ = std::exchange(other.map_, nullptr);
    map_size_ = std::exchange(other.map_size_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void DatabaseImage::Unmap() {
  if (map_ != nullptr) ::munmap(map_, map_size_);
  map_ = nullptr;
}

}  // namespace zarvel
