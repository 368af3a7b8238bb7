// Small file-system helpers over POSIX.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace zarvel {

/// True exactly when `path` names an existing directory, symbolic links
/// followed; false for anything else, a dangling link, an unreachable path
/// and the empty path.
bool IsDir(const std::string& path);

/// Creates `path` and every missing parent with mode `mode` (before the
/// umask). A directory met on the way that already exists is no error.
/// Returns false when the directory could not be made.
bool MakeDirAll(const std::string& path, mode_t mode = 0777);

/// Cuts the regular file open at `fd` to `end` bytes when it held more
/// (`size_before`): what was written over a longer file's start must not be
/// followed by the rest of its old bytes. Returns 0, or the errno.
[[nodiscard]] int CutTail(int fd, off_t end, off_t size_before);

/// The system's description of `err`, starting with a lower-case letter:
/// "no such file or directory".
std::string DescribeErrno(int err);

/// "op path: description", the error text of a failed file operation:
/// "open backup/a.torrent: no such file or directory".
std::string OpErrorText(std::string_view op, std::string_view path, int err);

}  // namespace zarvel
