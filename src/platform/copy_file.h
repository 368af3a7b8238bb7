// The byte-for-byte copy behind every backup.
#pragma once

#include <string>

#include "platform/result.h"

namespace zarvel {

/// Copies the bytes of the file at `source` over the file at `target`,
/// creating `target` with mode 0666 (before the umask) when it is missing.
/// The target is written from its start and cut to the copied length only
/// once the copy is complete, so it is never emptied early: where `target`
/// names `source` itself (same device and inode) nothing is written and the
/// bytes stay as they were. A longer existing target keeps nothing of its
/// former tail. Errors are "open PATH: ...", "read SOURCE: ..." or
/// "write TARGET: ...". When the copy fails, a target that this call created
/// is removed; a target that existed before is left where the copy stopped.
[[nodiscard]] Status CopyFile(const std::string& source, const std::string& target);

}  // namespace zarvel
