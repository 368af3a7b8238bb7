// Faults met by whole runs: permissions refused to the program, torrents
// that are gone or are not files by the time they are loaded, nesting that
// would exhaust a small stack, and very large inputs that must complete in
// bounded memory. For each: the lines logged, the counters in the summary
// and exactly the files left behind. (Full disks and file-size limits hit
// part-way are covered by change_test.cpp.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "support/disk.h"
#include "torrent/reader.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZARVEL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZARVEL_TEST_SANITIZED 1
#endif
#endif

// A namespace of the file's own: a unity build compiles it beside files
// whose helpers have the same names.
namespace zarvel::test::faults_test {
namespace {

using Names = std::vector<std::string>;
using Files = std::map<std::string, std::string>;

#ifdef ZARVEL_TEST_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

const std::string kOld = "http://old.example/announce";
const std::string kNew = "https://new.example/announce";

// A torrent in the writer's own form, so that a changed one differs from its
// original by the announce URL alone.
std::string Torrent(const std::string& announce, const std::string& name = "a.txt") {
  return "d8:announce" + Str(announce) + "4:infod6:lengthi5e4:name" + Str(name) +
         "12:piece lengthi16384e6:pieces20:ABCDEFGHIJKLMNOPQRSTee";
}

// ---- runs as an unprivileged user ------------------------------------------

// Root passes every permission check, so as root (as in CI) the program runs
// as the user "nobody" and the test's tree is handed to that user; any other
// user is refused by the permission bits directly.
const bool kRoot = ::geteuid() == 0;
constexpr uid_t kNobody = 65534;

// A copy of the program that the unprivileged user can reach whatever the
// permissions of the build tree (a checkout under /root, for instance).
const std::string& ReachableProgram() {
  static TempDir holder;
  static const std::string copy = [] {
    std::string path = holder / "zarvel";
    std::filesystem::copy_file(ZARVEL_BIN, path);
    ::chmod(holder.path().c_str(), 0755);
    ::chmod(path.c_str(), 0755);
    return path;
  }();
  return copy;
}

RunOptions Unprivileged() {
  RunOptions options;
  if (kRoot) {
    // The harness puts its own program path after the prefix; the shell
    // drops it and runs the reachable copy with the arguments.
    options.prefix = {"setpriv",
                      "--reuid=65534",
                      "--regid=65534",
                      "--clear-groups",
                      "sh",
                      "-c",
                      "shift; exec \"$0\" \"$@\"",
                      ReachableProgram()};
  }
  return options;
}

// The run's lines without the notes on client processes of the user it runs
// as whose environment it cannot read: the user "nobody" may run clients
// of other tests (or of the machine) meanwhile, which the run rightly
// mentions, and which this test has nothing to do with.
std::string WithoutOtherUsersClients(const std::string& err) {
  std::string kept;
  size_t start = 0;
  while (start < err.size()) {
    const size_t end = std::min(err.find('\n', start), err.size());
    const std::string_view all = err;
    const std::string_view line = all.substr(start, end - start + 1);
    if (line.find("> cannot read the environment of ") == std::string_view::npos) kept.append(line);
    start = end + 1;
  }
  return kept;
}

void ForEachEntry(const std::string& root, const std::function<void(const std::string&)>& visit) {
  visit(root);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    visit(entry.path().string());
  }
}

void GiveToUnprivileged(const std::string& root) {
  if (!kRoot) return;
  ForEachEntry(root, [](const std::string& path) {
    ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0) << path;
  });
}

void Chmod(const std::string& path, mode_t mode) {
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Opens the tree up again so that the test can read what the run left.
void OpenUp(const std::string& root) {
  ForEachEntry(root, [](const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
    ::chmod(path.c_str(), S_ISDIR(st.st_mode) ? 0755 : 0644);
  });
}

// The content of every file in `dir`; empty when `dir` is missing.
Files Contents(const std::string& dir) {
  Files contents;
  for (const std::string& name : ListDir(dir)) contents[name] = ReadFile(dir + "/" + name);
  return contents;
}

TEST(FaultRun, UnprivilegedUserCanBeRun) {
  // Guards the cases below: a program the unprivileged user cannot execute
  // would make them fail for the wrong reason.
  TempDir dir;
  GiveToUnprivileged(dir.path());
  RunOutput run = RunIn(dir, {"-h"}, Unprivileged());
  ASSERT_EQ(run.status, 0) << "the unprivileged user cannot run the program: " << run.err;
  if (kRoot) {
    RunOutput id = RunIn(dir, {"-i", "-s", "none"}, Unprivileged());
    EXPECT_EQ(id.status, 0);
    // The backup directory the run made belongs to the user it ran as.
    struct stat st;
    ASSERT_EQ(::stat((dir / "backup").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
  }
}

// Permission refused on the source file, the backup folder and the output
// folder, each met where the run needs it.
TEST(FaultRun, PermissionDenied) {
  const std::string a = Torrent(kOld);
  const std::string b = Torrent(kOld, "b.txt");
  const std::string a_new = Torrent(kNew);
  const std::string b_new = Torrent(kNew, "b.txt");
  const std::string earlier = "an earlier run's backup";
  struct Case {
    const char* title;
    Names dirs;  // options besides -s src -f -t
    std::function<void(const TempDir&)> setup;
    Names lines;
    long matched, changed;
    Files src, backup, out;
  } cases[] = {
      {"source file unreadable: not loaded, the next one changes",
       {},
       [](const TempDir& d) { Chmod(d / "src/a.torrent", 0200); },
       {"failed to parse torrent: src/a.torrent, maybe the torrent is broken.",
        "successfully saved file: src/b.torrent"},
       1,
       1,
       {{"a.torrent", a}, {"b.torrent", b_new}},
       {{"b.torrent", b}},
       {}},
      {"source file read-only: backed up, left as it was",
       {},
       [](const TempDir& d) { Chmod(d / "src/a.torrent", 0444); },
       {"skip, failed to open file for write: src/a.torrent, err: open src/a.torrent: permission "
        "denied",
        "successfully saved file: src/b.torrent"},
       2,
       1,
       {{"a.torrent", a}, {"b.torrent", b_new}},
       {{"a.torrent", a}, {"b.torrent", b}},
       {}},
      {"source folder read-only, files writable: rewritten in place",
       {},
       [](const TempDir& d) { Chmod(d / "src", 0555); },
       {"successfully saved file: src/a.torrent", "successfully saved file: src/b.torrent"},
       2,
       2,
       {{"a.torrent", a_new}, {"b.torrent", b_new}},
       {{"a.torrent", a}, {"b.torrent", b}},
       {}},
      {"source folder unreadable: nothing listed",
       {},
       [](const TempDir& d) { Chmod(d / "src", 0311); },
       {},
       0,
       0,
       {{"a.torrent", a}, {"b.torrent", b}},
       {},
       {}},
      {"backup folder read-only: no torrent touched",
       {},
       [](const TempDir& d) { Chmod(d / "backup", 0555); },
       {"skip, failed to backup file: src/a.torrent, err: open backup/a.torrent: permission denied",
        "skip, failed to backup file: src/b.torrent, err: open backup/b.torrent: permission "
        "denied"},
       2,
       0,
       {{"a.torrent", a}, {"b.torrent", b}},
       {},
       {}},
      {"earlier backup file read-only: kept, its torrent untouched",
       {},
       [&](const TempDir& d) {
         WriteFile(d / "backup/a.torrent", earlier);
         Chmod(d / "backup/a.torrent", 0444);
       },
       {"skip, failed to backup file: src/a.torrent, err: open backup/a.torrent: permission denied",
        "successfully saved file: src/b.torrent"},
       2,
       1,
       {{"a.torrent", a}, {"b.torrent", b_new}},
       {{"a.torrent", earlier}, {"b.torrent", b}},
       {}},
      {"backup folder cannot be made",
       {"-b", "locked/backup"},
       [](const TempDir& d) { Chmod(d / "locked", 0555); },
       {"try create backup dir: locked/backup", "failed to create backup dir: locked/backup",
        "skip, failed to backup file: src/a.torrent, err: open locked/backup/a.torrent: no such "
        "file or directory",
        "skip, failed to backup file: src/b.torrent, err: open locked/backup/b.torrent: no such "
        "file or directory"},
       2,
       0,
       {{"a.torrent", a}, {"b.torrent", b}},
       {},
       {}},
      {"output folder read-only: backed up, nothing written",
       {"-d", "out"},
       [](const TempDir& d) { Chmod(d / "out", 0555); },
       {"skip, failed to open file for write: out/a.torrent, err: open out/a.torrent: permission "
        "denied",
        "skip, failed to open file for write: out/b.torrent, err: open out/b.torrent: permission "
        "denied"},
       2,
       0,
       {{"a.torrent", a}, {"b.torrent", b}},
       {{"a.torrent", a}, {"b.torrent", b}},
       {}},
      {"output folder cannot be made",
       {"-d", "locked/out"},
       [](const TempDir& d) { Chmod(d / "locked", 0555); },
       {"try create dst dir: locked/out", "failed to create dst dir: locked/out",
        "skip, failed to open file for write: locked/out/a.torrent, err: open "
        "locked/out/a.torrent: no such file or directory",
        "skip, failed to open file for write: locked/out/b.torrent, err: open "
        "locked/out/b.torrent: no such file or directory"},
       2,
       0,
       {{"a.torrent", a}, {"b.torrent", b}},
       {{"a.torrent", a}, {"b.torrent", b}},
       {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const char* sub : {"src", "backup", "out", "locked"}) MakeDir(dir / sub);
    WriteFile(dir / "src/a.torrent", a);
    WriteFile(dir / "src/b.torrent", b);
    GiveToUnprivileged(dir.path());
    c.setup(dir);

    Names args = {"-s", "src"};
    args.insert(args.end(), c.dirs.begin(), c.dirs.end());
    args.insert(args.end(), {"-f", kOld, "-t", kNew});
    RunOutput run = RunIn(dir, args, Unprivileged());
    OpenUp(dir.path());

    EXPECT_EQ(run.status, 0) << c.title;
    EXPECT_EQ(WithoutOtherUsersClients(run.err), Logged(c.lines)) << c.title;
    EXPECT_EQ(run.out, BannerText() + Echo(kOld, kNew) + Summary(c.matched, c.changed)) << c.title;
    EXPECT_EQ(Contents(dir / "src"), c.src) << c.title;
    EXPECT_EQ(Contents(dir / "backup"), c.backup) << c.title;
    EXPECT_EQ(Contents(dir / "out"), c.out) << c.title;
    EXPECT_EQ(ListDir(dir / "locked"), Names{}) << c.title;
  }
}

// ---- torrents that are gone, or not files, when they are loaded -------------

// The listing and the load are separate steps: whatever is listed may be gone
// or replaced by the time it is read. The load refuses it like a broken file.
TEST(FaultLoad, EntryGoneOrReplacedAfterListing) {
  TempDir dir;
  for (const char* name : {"a.torrent", "b.torrent", "c.torrent"}) {
    WriteFile(dir / name, Torrent(kOld));
  }
  // Listed, then changed under the reader's feet.
  std::filesystem::remove(dir / "a.torrent");
  std::filesystem::remove(dir / "b.torrent");
  MakeDir(dir / "b.torrent");
  EXPECT_FALSE(ReadTorrentFile(Disk(), dir / "a.torrent").ok());
  EXPECT_FALSE(ReadTorrentFile(Disk(), dir / "b.torrent").ok());
  ASSERT_TRUE(ReadTorrentFile(Disk(), dir / "c.torrent").ok());
}

TEST(FaultRun, EntriesThatAreNotTorrentFiles) {
  // Deterministic stand-ins for a torrent that vanished (a dangling link) or
  // was replaced by a directory between the listing and the load; the run
  // goes on with the next file and touches neither.
  TempDir dir;
  MakeDir(dir / "src/b.torrent");
  WriteFile(dir / "src/b.torrent/inner.torrent", Torrent(kOld));
  ASSERT_EQ(::symlink("gone.torrent", (dir / "src/a.torrent").c_str()), 0);
  WriteFile(dir / "src/c.torrent", Torrent(kOld));

  for (bool info_only : {true, false}) {
    Names args = info_only ? Names{"-i", "-s", "src"} : Names{"-s", "src", "-f", kOld, "-t", kNew};
    RunOutput run = RunIn(dir, args);
    Names lines = {"failed to parse torrent: src/a.torrent, maybe the torrent is broken.",
                   "failed to parse torrent: src/b.torrent, maybe the torrent is broken."};
    if (info_only) {
      lines.insert(lines.begin(),
                   {"try create backup dir: backup", "successfully created backup dir: backup"});
    } else {
      lines.push_back("successfully saved file: src/c.torrent");
    }
    EXPECT_EQ(run.err, Logged(lines)) << info_only;
    EXPECT_EQ(run.status, 0);
    std::string summary = info_only ? Summary(0, 0) : Summary(1, 1);
    ASSERT_GE(run.out.size(), summary.size());
    EXPECT_EQ(run.out.substr(run.out.size() - summary.size()), summary);
  }
  EXPECT_EQ(ListDir(dir / "src"), (Names{"a.torrent", "b.torrent", "c.torrent"}));
  EXPECT_EQ(Contents(dir / "src/b.torrent"), (Files{{"inner.torrent", Torrent(kOld)}}));
  EXPECT_EQ(ReadFile(dir / "src/c.torrent"), Torrent(kNew));
  EXPECT_EQ(Contents(dir / "backup"), (Files{{"c.torrent", Torrent(kOld)}}));
}

// ---- nesting on a small stack -----------------------------------------------

TEST(FaultRun, DeepNestingOnASmallStack) {
  // A 20 KB file of nested lists must not exhaust a 1 MiB stack (a few MiB
  // with sanitizers, whose frames are larger): it is refused or loaded,
  // never a crash.
  TempDir dir;
  MakeDir(dir / "t");
  auto nest = [](int depth, const std::string& inner) {
    return std::string(depth, 'l') + inner + std::string(depth, 'e');
  };
  WriteFile(dir / "t/deep.torrent", nest(9999, "d8:announce1:ae"));
  WriteFile(dir / "t/deep_info.torrent", "d8:announce1:b4:info" + nest(9999, "de") + "e");
  WriteFile(dir / "t/deep_text.torrent", "d8:announce" + nest(9999, "1:c") + "e");
  WriteFile(dir / "t/moderate.torrent", nest(100, "d8:announce1:d4:info" + nest(100, "de") + "e"));
  RunOptions options;
  const char* stack = kSanitized ? "--stack=4194304" : "--stack=1048576";
  options.prefix = {"prlimit", stack, "--"};
  RunOutput run = RunIn(dir, {"-i", "-s", "t"}, options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(" File:         t/moderate.torrent\n Announce:     d\n"),
            std::string::npos);
  EXPECT_NE(run.out.find(Summary(0, 0)), std::string::npos);
}

// ---- large inputs, bounded memory -------------------------------------------

// A directory for hundreds of thousands of files: on tmpfs when it has room,
// because creating and removing them on a disk file system can take minutes.
class ScratchDir {
 public:
  ScratchDir() {
    struct statvfs fs;
    std::string base = std::filesystem::temp_directory_path().string();
    if (::statvfs("/dev/shm", &fs) == 0 &&
        static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize > (6ULL << 30) &&
        fs.f_favail > 1000000) {
      base = "/dev/shm";
    }
    std::string pattern = base + "/zarvel-faults-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct MeasuredRun {
  int status = -1;
  long peak_rss_kib = 0;
  std::string out;
  std::string err;
};

// Runs the program with its output in files (a 200,000-file run logs
// megabytes) and reaps it with wait4, which gives the child's peak resident
// set size. That peak includes what the test process held when it forked,
// so the tests keep their own memory small: large files are written and
// compared in pieces, never held whole.
MeasuredRun RunMeasured(const ScratchDir& dir, const Names& args) {
  const std::string out_path = dir / "stdout.txt";
  const std::string err_path = dir / "stderr.txt";
  std::vector<std::string> argv = {ZARVEL_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::chdir(dir.path().c_str()) != 0) _exit(126);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::setenv("TZ", "UTC", 1);
    ::execv(ZARVEL_BIN, pointers.data());
    _exit(127);
  }
  MeasuredRun result;
  int status = 0;
  struct rusage usage {};
  while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.peak_rss_kib = usage.ru_maxrss;
  result.out = ReadFile(out_path);
  result.err = MaskStamps(ReadFile(err_path));
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return result;
}

// A generous bound that still catches memory growing with the number of
// files, or more copies of a large file than the run needs. Sanitizers add
// shadow memory and quarantine, so their runs are not held to it.
void ExpectMemoryBound(const MeasuredRun& run, long long largest_file_bytes, int copies,
                       const char* title) {
  const long long bound_kib = 64 * 1024 + copies * largest_file_bytes / 1024;
  std::printf("%s: peak RSS %ld KiB, bound %lld KiB\n", title, run.peak_rss_kib, bound_kib);
  if (kSanitized) return;
  EXPECT_LT(run.peak_rss_kib, bound_kib) << title;
}

std::string Numbered(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "t%06d.torrent", i);
  return name;
}

bool WriteRaw(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && ok;
}

std::string ReadRaw(const std::string& path) {
  std::string bytes;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<cannot open>";
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return bytes;
}

TEST(FaultRun, TwoHundredThousandTorrents) {
  constexpr int kCount = 200000;
  ScratchDir dir;
  MakeDir(dir / "src");
  MakeDir(dir / "backup");
  // Every torrent matches; each is distinct, so that a mixed-up copy shows.
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(WriteRaw(dir / ("src/" + Numbered(i)), Torrent(kOld, std::to_string(i))));
  }
  MeasuredRun run = RunMeasured(dir, {"-s", "src", "-f", kOld, "-t", kNew});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, BannerText() + Echo(kOld, kNew) + Summary(kCount, kCount));
  std::string lines;
  for (int i = 0; i < kCount; ++i)
    lines += "<T> successfully saved file: src/" + Numbered(i) + "\n";
  EXPECT_TRUE(run.err == lines) << "log differs; it begins: " << run.err.substr(0, 300);
  ExpectMemoryBound(run, 200, 2, "200,000 torrents");

  ASSERT_EQ(ListDir(dir / "src").size(), static_cast<size_t>(kCount));
  ASSERT_EQ(ListDir(dir / "backup").size(), static_cast<size_t>(kCount));
  int wrong = 0;
  for (int i = 0; i < kCount; ++i) {
    const std::string name = Numbered(i);
    if (ReadRaw(dir / ("src/" + name)) != Torrent(kNew, std::to_string(i)) ||
        ReadRaw(dir / ("backup/" + name)) != Torrent(kOld, std::to_string(i))) {
      ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// A torrent of a head, `count` bytes of `fill`, and a tail, written and
// compared in pieces.
struct LargeTorrent {
  std::string head;
  long long count;
  char fill;
  std::string tail;

  long long size() const { return static_cast<long long>(head.size() + tail.size()) + count; }

  bool WriteTo(const std::string& path) const {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::string piece(1 << 20, fill);
    bool ok = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
    for (long long left = count; ok && left > 0;) {
      size_t n =
          static_cast<size_t>(std::min<long long>(left, static_cast<long long>(piece.size())));
      ok = ::write(fd, piece.data(), n) == static_cast<ssize_t>(n);
      left -= static_cast<long long>(n);
    }
    ok = ok && ::write(fd, tail.data(), tail.size()) == static_cast<ssize_t>(tail.size());
    return ::close(fd) == 0 && ok;
  }

  bool Matches(const std::string& path) const {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string expected = head;
    long long left = count;
    bool tail_added = false;
    std::vector<char> buffer(1 << 20);
    bool same = true;
    for (;;) {
      ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n <= 0) break;
      // Extend the expected bytes just far enough to compare this piece.
      while (static_cast<ssize_t>(expected.size()) < n && (left > 0 || !tail_added)) {
        if (left > 0) {
          long long take = std::min<long long>(left, 1 << 20);
          expected.append(static_cast<size_t>(take), fill);
          left -= take;
        } else {
          expected += tail;
          tail_added = true;
        }
      }
      if (static_cast<ssize_t>(expected.size()) < n ||
          expected.compare(0, static_cast<size_t>(n), buffer.data(), static_cast<size_t>(n)) != 0) {
        same = false;
        break;
      }
      expected.erase(0, static_cast<size_t>(n));
    }
    ::close(fd);
    return same && expected.empty() && left == 0 && (tail_added || tail.empty());
  }
};

TEST(FaultRun, OneTorrentOfOneHundredMegabytes) {
  constexpr long long kPieces = 100LL << 20;
  const std::string length = std::to_string(kPieces / 20 * 16384);
  const std::string info_head = "4:infod6:lengthi" + length +
                                "e4:name3:big12:piece lengthi16384e6:pieces" +
                                std::to_string(kPieces) + ":";
  const LargeTorrent original{"d8:announce" + Str(kOld) + info_head, kPieces, 'h', "ee"};
  const LargeTorrent changed{"d8:announce" + Str(kNew) + info_head, kPieces, 'h', "ee"};
  ScratchDir dir;
  MakeDir(dir / "src");
  ASSERT_TRUE(original.WriteTo(dir / "src/big.torrent"));

  MeasuredRun report = RunMeasured(dir, {"-i", "-s", "src"});
  EXPECT_EQ(report.status, 0);
  EXPECT_NE(report.out.find("\t\t Name:        big\n"), std::string::npos);
  EXPECT_NE(report.out.find("\t\t Length:      " + length + "\n"), std::string::npos);
  ExpectMemoryBound(report, original.size(), 2, "100 MB torrent, report");

  MeasuredRun change = RunMeasured(dir, {"-s", "src", "-f", kOld, "-t", kNew});
  EXPECT_EQ(change.status, 0);
  EXPECT_EQ(change.err, Logged({"successfully saved file: src/big.torrent"}));
  EXPECT_EQ(change.out, BannerText() + Echo(kOld, kNew) + Summary(1, 1));
  ExpectMemoryBound(change, original.size(), 2, "100 MB torrent, change");
  EXPECT_EQ(ListDir(dir / "src"), Names{"big.torrent"});
  EXPECT_EQ(ListDir(dir / "backup"), Names{"big.torrent"});
  EXPECT_TRUE(changed.Matches(dir / "src/big.torrent"));
  EXPECT_TRUE(original.Matches(dir / "backup/big.torrent"));
}

}  // namespace
}  // namespace zarvel::test::faults_test
