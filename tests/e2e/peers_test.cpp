// Torrents made by other programs (transmission-create, mktorrent), moved
// by zarvel and read back by transmission-show: the info hash stays, the new
// tracker stands wherever the old one stood, and everything else that the
// reader shows is unchanged.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/harness.h"

// A namespace of the file's own: a unity build compiles it beside files
// whose helpers have the same names.
namespace zarvel::test::peers_test {
namespace {

struct Shell {
  int status = -1;
  std::string out;
};

// Runs `command` through /bin/sh and collects its standard output.
Shell RunShell(const std::string& command) {
  Shell result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char piece[4096];
  for (size_t n; (n = std::fread(piece, 1, sizeof piece, pipe)) > 0;) result.out.append(piece, n);
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool HaveTool(const std::string& name) {
  return RunShell("command -v " + name + " >/dev/null 2>&1").status == 0;
}

// In CI the peers must be there; elsewhere a missing one skips the test.
#define REQUIRE_TOOLS()                                                                  \
  do {                                                                                   \
    for (const char* tool : {"transmission-create", "transmission-show", "mktorrent"}) { \
      if (HaveTool(tool)) continue;                                                      \
      const char* ci = std::getenv("CI");                                                \
      if (ci != nullptr && std::string(ci) == "true") FAIL() << tool << " is missing";   \
      GTEST_SKIP() << tool << " is missing";                                             \
    }                                                                                    \
  } while (0)

// What transmission-show reports, without the line naming the file.
std::string Shown(const std::string& path) {
  Shell shown = RunShell("transmission-show " + Quoted(path) + " 2>&1");
  EXPECT_EQ(shown.status, 0) << shown.out;
  std::string kept;
  size_t start = 0;
  while (start < shown.out.size()) {
    size_t end = shown.out.find('\n', start);
    if (end == std::string::npos) end = shown.out.size();
    std::string line = shown.out.substr(start, end - start);
    if (line.rfind("File: ", 0) != 0) kept += line + "\n";
    start = end + 1;
  }
  return kept;
}

std::string HashLine(const std::string& shown) {
  size_t at = shown.find("Hash");
  return at == std::string::npos ? "" : shown.substr(at, shown.find('\n', at) - at);
}

// `text` with every whole line "  <from>" replaced by "  <to>".
std::string ReplaceLine(std::string text, const std::string& from, const std::string& to) {
  const std::string needle = "  " + from + "\n";
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at)) {
    if (at > 0 && text[at - 1] != '\n') {
      at += needle.size();
      continue;
    }
    text.replace(at, needle.size(), "  " + to + "\n");
  }
  return text;
}

struct Made {
  std::string name;
  std::string command;  // made in the test directory, with "data" as content
  bool on_old_tracker;
};

TEST(PeerTools, ChangedTorrentsKeepTheirHashAndMoveEveryTier) {
  REQUIRE_TOOLS();
  TempDir dir;
  MakeDir(dir / "data/sub");
  WriteFile(dir / "data/f1", std::string(70000, 'x') + "tail");
  WriteFile(dir / "data/sub/f2", "small file");
  WriteFile(dir / "single", std::string(5000, 's'));
  MakeDir(dir / "torrents");

  const std::string kOld = "http://old.example/announce";
  const std::string kOldTls = "https://old.example/announce";
  const std::string kNew = "udp://new.example:6969/announce";
  const Made made[] = {
      {"tc-one.torrent", "transmission-create -o torrents/tc-one.torrent -t " + kOld + " data",
       true},
      {"tc-tiers.torrent",
       "transmission-create -p -c 'a comment' -o torrents/tc-tiers.torrent -t " + kOldTls +
           " -t http://spare.example/announce -t " + kOld + " data",
       true},
      {"tc-other.torrent",
       "transmission-create -o torrents/tc-other.torrent -t http://other.example/announce -t " +
           kOld + " single",
       true},  // the old tracker in the second tier only
      {"mk-one.torrent",
       "mktorrent -w http://seed.example/f -o torrents/mk-one.torrent -a " + kOldTls + " data",
       true},
      {"mk-tiers.torrent",
       "mktorrent -p -s SRC -c note -o torrents/mk-tiers.torrent -a " + kOld +
           ",http://x.example/a -a udp://y.example:1/announce -a " + kOldTls + " data",
       true},
      {"mk-other.torrent",
       "mktorrent -o torrents/mk-other.torrent -a udp://old.example/announce single", false},
  };
  std::vector<std::string> before_shown;
  std::vector<std::string> before_bytes;
  for (const Made& m : made) {
    Shell created = RunShell("cd " + Quoted(dir.path()) + " && " + m.command + " 2>&1");
    ASSERT_EQ(created.status, 0) << m.command << "\n" << created.out;
    before_shown.push_back(Shown(dir / ("torrents/" + m.name)));
    before_bytes.push_back(ReadFile(dir / ("torrents/" + m.name)));
  }

  RunOptions options;
  options.cwd = dir.path();
  RunOutput run = RunZarvel({"-s", "torrents", "-f", kOld, "-t", kNew}, options);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Files Matched: 5\n\t Files Changed: 5\n"), std::string::npos) << run.out;

  for (size_t i = 0; i < std::size(made); ++i) {
    const Made& m = made[i];
    const std::string path = dir / ("torrents/" + m.name);
    if (!m.on_old_tracker) {
      EXPECT_EQ(ReadFile(path), before_bytes[i]) << m.name;
      EXPECT_FALSE(Exists(dir / ("backup/" + m.name))) << m.name;
      continue;
    }
    const std::string after = Shown(path);
    EXPECT_FALSE(HashLine(after).empty()) << after;
    EXPECT_EQ(HashLine(after), HashLine(before_shown[i])) << m.name;
    EXPECT_EQ(after, ReplaceLine(ReplaceLine(before_shown[i], kOld, kNew), kOldTls, kNew))
        << m.name;
    EXPECT_EQ(after.find("old.example"), std::string::npos) << m.name;
    EXPECT_EQ(ReadFile(dir / ("backup/" + m.name)), before_bytes[i]) << m.name;
  }
}

// libtorrent (python3-libtorrent) makes a hybrid torrent, v1 and v2 at once,
// whose top-level "piece layers" holds the v2 hashes of every file larger
// than a piece. After the move libtorrent still reads both info hashes, and
// "piece layers" stands in the file byte for byte.
constexpr const char* kLibtorrentPython = "/usr/bin/python3";

constexpr const char* kMakeHybrid = R"(
import sys, libtorrent as lt
fs = lt.file_storage()
lt.add_files(fs, 'data')
made = lt.create_torrent(fs, 16384)
made.add_tracker(sys.argv[1])
lt.set_piece_hashes(made, '.')
open(sys.argv[2], 'wb').write(lt.bencode(made.generate()))
)";

// Prints what libtorrent reads of a torrent, and the exact bytes that follow
// its "piece layers" key (the value, as libtorrent writes it, must stand
// there unchanged).
constexpr const char* kShowHybrid = R"(
import sys, libtorrent as lt
raw = open(sys.argv[1], 'rb').read()
info = lt.torrent_info(sys.argv[1])
hashes = info.info_hashes()
print('v1', hashes.v1 if hashes.has_v1() else '-')
print('v2', hashes.v2 if hashes.has_v2() else '-')
print('trackers', [t.url for t in info.trackers()])
layers = lt.bencode(lt.bdecode(raw)[b'piece layers'])
key = b'12:piece layers'
at = raw.find(key)
print('layers', len(layers), layers.hex())
print('in place', at >= 0 and raw[at + len(key):at + len(key) + len(layers)] == layers)
)";

TEST(PeerTools, HybridTorrentKeepsBothHashesAndItsPieceLayers) {
  const std::string python = kLibtorrentPython;
  if (RunShell(python + " -c 'import libtorrent' 2>&1").status != 0) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "python3-libtorrent is missing";
    GTEST_SKIP() << "python3-libtorrent is missing";
  }
  TempDir dir;
  MakeDir(dir / "data");
  WriteFile(dir / "data/big", std::string(70000, 'b'));  // five pieces: one layer
  WriteFile(dir / "data/small", "small file");
  MakeDir(dir / "torrents");
  WriteFile(dir / "make.py", kMakeHybrid);
  WriteFile(dir / "show.py", kShowHybrid);
  const std::string kOld = "http://old.example/announce";
  const std::string kNew = "udp://new.example:6969/announce";
  const std::string in_dir = "cd " + Quoted(dir.path()) + " && " + python + " ";
  Shell made = RunShell(in_dir + "make.py " + Quoted(kOld) + " torrents/hybrid.torrent 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;
  const std::string show = in_dir + "show.py torrents/hybrid.torrent 2>&1";
  Shell before = RunShell(show);
  ASSERT_EQ(before.status, 0) << before.out;
  ASSERT_EQ(before.out.find("v1 -"), std::string::npos) << before.out;
  ASSERT_EQ(before.out.find("v2 -"), std::string::npos) << before.out;
  ASSERT_NE(before.out.find("in place True"), std::string::npos) << before.out;
  const std::string original = ReadFile(dir / "torrents/hybrid.torrent");

  RunOptions options;
  options.cwd = dir.path();
  RunOutput run = RunZarvel({"-s", "torrents", "-f", kOld, "-t", kNew}, options);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Files Matched: 1\n\t Files Changed: 1\n"), std::string::npos) << run.out;

  Shell after = RunShell(show);
  ASSERT_EQ(after.status, 0) << after.out;
  const std::string trackers_before = "trackers ['" + kOld + "']";
  const std::string trackers_after = "trackers ['" + kNew + "']";
  ASSERT_NE(before.out.find(trackers_before), std::string::npos) << before.out;
  std::string expected = before.out;
  expected.replace(expected.find(trackers_before), trackers_before.size(), trackers_after);
  EXPECT_EQ(after.out, expected);
  EXPECT_EQ(ReadFile(dir / "backup/hybrid.torrent"), original);
}

}  // namespace
}  // namespace zarvel::test::peers_test
