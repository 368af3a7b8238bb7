// The texts that name a failed system call: what the user reads after
// "err: " in a log line.
#pragma once

#include <string>
#include <string_view>

namespace zarvel {

/// The system's description of `err`, starting with a lower-case letter:
/// "no such file or directory".
std::string DescribeErrno(int err);

/// "op path: description", the error text of a failed file operation:
/// "open backup/a.torrent: no such file or directory".
std::string OpErrorText(std::string_view op, std::string_view path, int err);

}  // namespace zarvel
