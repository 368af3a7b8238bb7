#include "platform/copy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/error_text.h"
#include "platform/file_handle.h"
#include "platform/file_system.h"

namespace zarvel {
namespace {

constexpr size_t kPieceSize = 64 * 1024;
constexpr size_t kKernelPieceSize = size_t{1} << 30;

struct CopyEnds {
  int in;
  int out;
  const std::string& source;
  const std::string& target;
};

// Lets the kernel copy from `*done` on; stops at the end of the source or
// at any refusal, leaving the rest (and the naming of the failing side) to
// the plain loop.
void CopyInKernel(const CopyEnds& ends, off_t* done) {
  for (;;) {
    loff_t in_off = *done;
    loff_t out_off = *done;
    ssize_t n = ::copy_file_range(ends.in, &in_off, ends.out, &out_off, kKernelPieceSize, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    *done += n;
  }
}

Status WriteAt(const CopyEnds& ends, const char* bytes, size_t size, off_t at) {
  while (size > 0) {
    ssize_t n = ::pwrite(ends.out, bytes, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Status::Error(OpErrorText("write", ends.target, n < 0 ? errno : EIO));
    bytes += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
  return Status::Ok();
}

// Reads and writes in pieces from `*done` to the end of the source.
Status CopyInPieces(const CopyEnds& ends, off_t* done) {
  std::array<char, kPieceSize> piece;
  for (;;) {
    ssize_t n = ::pread(ends.in, piece.data(), piece.size(), *done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::Error(OpErrorText("read", ends.source, errno));
    if (n == 0) return Status::Ok();
    Status written = WriteAt(ends, piece.data(), static_cast<size_t>(n), *done);
    if (!written.ok()) return written;
    *done += n;
  }
}

Status CopyBytes(const CopyEnds& ends, const struct stat& target_stat) {
  off_t done = 0;
  CopyInKernel(ends, &done);
  Status copied = CopyInPieces(ends, &done);
  if (!copied.ok()) return copied;
  // Only now, with every byte in place, does the target lose its old tail.
  // Devices and pipes have no length to cut, nor has a target that was no
  // longer than the copy.
  if (S_ISREG(target_stat.st_mode)) {
    if (int err = CutTail(ends.out, done, target_stat.st_size); err != 0) {
      return Status::Error(OpErrorText("write", ends.target, err));
    }
  }
  return Status::Ok();
}

}  // namespace

Status CopyFile(const std::string& source, const std::string& target) {
  FileHandle in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) return Status::Error(OpErrorText("open", source, errno));

  // Tell a target made here from one that was there before: only the former
  // may be removed when the copy fails.
  bool created = true;
  int out_fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out_fd < 0 && errno == EEXIST) {
    created = false;
    out_fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  }
  FileHandle out(out_fd);
  if (out.get() < 0) return Status::Error(OpErrorText("open", target, errno));

  struct stat source_stat;
  struct stat target_stat;
  if (::fstat(in.get(), &source_stat) != 0) {
    return Status::Error(OpErrorText("read", source, errno));
  }
  if (::fstat(out.get(), &target_stat) != 0) {
    return Status::Error(OpErrorText("write", target, errno));
  }
  if (source_stat.st_dev == target_stat.st_dev && source_stat.st_ino == target_stat.st_ino) {
    return Status::Ok();  // the target already holds exactly the source's bytes
  }

  Status copied = CopyBytes(CopyEnds{in.get(), out.get(), source, target}, target_stat);
  if (!copied.ok() && created) ::unlink(target.c_str());
  return copied;
}

}  // namespace zarvel
