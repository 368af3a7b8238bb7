// Runs the built program as a child process and captures what it leaves.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace zarvel::test {

struct RunOptions {
  std::string cwd;                      // empty: the test's own directory
  std::vector<std::string> env;         // extra NAME=value entries (TZ=UTC by default)
  std::optional<std::string> argv0;     // program path as the child sees it
  bool empty_argv = false;              // start the child with no argv at all
  std::vector<std::string> prefix;      // a wrapper command, e.g. {"setpriv", ...}
  std::optional<long> file_size_limit;  // RLIMIT_FSIZE in bytes, SIGXFSZ ignored
  int timeout_seconds = 120;
};

struct RunOutput {
  std::string out;
  std::string err;
  int status = -1;  // exit status; 128+N when killed by signal N
};

/// Runs build/zarvel with `args`.
RunOutput RunZarvel(const std::vector<std::string>& args, const RunOptions& options = {});

/// Replaces every log time stamp ("YYYY/MM/DD HH:MM:SS " at a line start)
/// with "<T> ", so outputs compare exactly.
std::string MaskStamps(const std::string& text);

/// The three banner lines.
std::string BannerText();

/// The settings echo for the two tracker URLs.
std::string Echo(const std::string& from, const std::string& to);

/// The summary with its two counters.
std::string Summary(long matched, long changed);

/// Log lines with masked stamps, one per message.
std::string Logged(const std::vector<std::string>& messages);

/// `text` as a bencoded byte string.
std::string Str(const std::string& text);

/// A fresh directory under the system's temporary directory, removed with
/// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
/// The inode number of the file `path` names; a failed test when none.
ino_t InodeOf(const std::string& path);
void MakeDir(const std::string& path);
/// Names in a directory, sorted; empty when it cannot be read.
std::vector<std::string> ListDir(const std::string& path);

/// Everything that a write under `dir` changes, as text to compare: a line
/// for `dir` and every entry under it, sorted by path, with its type, mode,
/// owner, size, link count, inode, modification and status change times to
/// the nanosecond, and a digest of a file's bytes or a link's target. A
/// directory's times change when an entry comes or goes, even for a moment.
std::string TreeState(const std::string& dir);

}  // namespace zarvel::test
