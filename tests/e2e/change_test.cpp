// Whole runs in change mode: which torrents move to the new tracker, the
// backup copies, the lines logged, the counters, and exactly which files are
// left behind when something fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/harness.h"

// A namespace of the file's own: a unity build compiles it beside files
// whose helpers have the same names.
namespace zarvel::test::change_test {
namespace {

using Names = std::vector<std::string>;

const std::string kInfo =
    "d6:lengthi5e4:name5:a.txt12:piece lengthi16384e6:pieces20:ABCDEFGHIJKLMNOPQRSTe";

// A torrent in the writer's own form (keys in order, nothing dropped), so
// that a changed one differs from its original by the announce URLs alone.
std::string Torrent(const std::string& announce, const std::string& announce_list = "") {
  std::string bytes = "d";
  if (!announce.empty()) bytes += "8:announce" + Str(announce);
  if (!announce_list.empty()) bytes += "13:announce-list" + announce_list;
  return bytes + "7:comment" + Str("c") + "4:info" + kInfo + "e";
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// The content of every entry of `dir`; a symbolic link shows as "-> target".
std::map<std::string, std::string> Contents(const std::string& dir) {
  std::map<std::string, std::string> contents;
  for (const std::string& name : ListDir(dir)) {
    const std::string path = dir + "/" + name;
    if (S_ISLNK(StatOf(path).st_mode)) {
      char target[4096];
      ssize_t n = ::readlink(path.c_str(), target, sizeof target);
      contents[name] = "-> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else {
      contents[name] = ReadFile(path);
    }
  }
  return contents;
}

const std::string kOld = "http://old.example/announce";
const std::string kNew = "udp://new.example:6969/announce";

TEST(ChangeRun, InPlaceWithBackup) {
  TempDir dir;
  MakeDir(dir / "src");
  WriteFile(dir / "src/a.torrent", Torrent(kOld));
  WriteFile(dir / "src/b.torrent", Torrent("http://other.example/announce"));
  WriteFile(dir / "src/c.torrent", Torrent("https://old.example/announce"));
  ASSERT_EQ(::chmod((dir / "src/a.torrent").c_str(), 0640), 0);
  const struct stat before = StatOf(dir / "src/a.torrent");

  RunOutput run = RunIn(dir, {"-s", "src", "-f", kOld, "-t", kNew});
  EXPECT_EQ(run.out, BannerText() + Echo(kOld, kNew) + Summary(2, 2));
  EXPECT_EQ(
      run.err,
      Logged({"try create backup dir: backup", "successfully created backup dir: backup",
              "successfully saved file: src/a.torrent", "successfully saved file: src/c.torrent"}));
  EXPECT_EQ(run.status, 0);

  EXPECT_EQ(Contents(dir / "src"), (std::map<std::string, std::string>{
                                       {"a.torrent", Torrent(kNew)},
                                       {"b.torrent", Torrent("http://other.example/announce")},
                                       {"c.torrent", Torrent(kNew)}}));
  EXPECT_EQ(Contents(dir / "backup"), (std::map<std::string, std::string>{
                                          {"a.torrent", Torrent(kOld)},
                                          {"c.torrent", Torrent("https://old.example/announce")}}));
  // Replaced by a new file that keeps the old one's mode, owner and group,
  // and no temporary file is left beside it.
  const struct stat after = StatOf(dir / "src/a.torrent");
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(ListDir(dir / "src"),
            (std::vector<std::string>{"a.torrent", "b.torrent", "c.torrent"}));
}

// Each line shows its path in its own form: the listed path cleaned, the
// backup and output paths built from the directories as typed.
TEST(ChangeRun, TrailingSlashesInPaths) {
  TempDir dir;
  MakeDir(dir / "src");
  MakeDir(dir / "bk");
  MakeDir(dir / "out");
  WriteFile(dir / "src/a.torrent", Torrent(kOld));
  struct Case {
    Names dirs;
    std::string line;
  } cases[] = {
      {{"-s", "./src//", "-b", "bk///"}, "successfully saved file: ./src/a.torrent"},
      {{"-s", "src/", "-b", "./bk/", "-d", "./out//"}, "successfully saved file: ./out/a.torrent"},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "src/a.torrent", Torrent(kOld));
    Names args = c.dirs;
    args.insert(args.end(), {"-f", kOld, "-t", kNew});
    RunOutput run = RunIn(dir, args);
    EXPECT_EQ(run.err, Logged({c.line}));
    EXPECT_EQ(run.out, BannerText() + Echo(kOld, kNew) + Summary(1, 1));
    EXPECT_EQ(ReadFile(dir / "bk/a.torrent"), Torrent(kOld));
  }
  EXPECT_EQ(ReadFile(dir / "out/a.torrent"), Torrent(kNew));
}

TEST(ChangeRun, WhichAnnouncesMatch) {
  struct Case {
    std::string old_url;
    std::string announce;
    bool matched;
  } cases[] = {
      {"http://t.example/a", "https://t.example/a", true},
      {"https://t.example/a", "http://t.example/a", true},
      {"t.example/a", "http://t.example/a", true},
      {"t.example/a", "t.example/a", true},
      {"t.example/a", "udp://t.example/a", false},
      {"http://t.example/a", "HTTP://t.example/a", false},
      {"http://t.example/a", "http://T.example/a", false},
      {"udp://t/?u=http://x", "udp://t/?u=http://x", true},
      {"t/?u=http://x", "udp://t/?u=http://x", false},
      {"https://t/?u=https://x", "http://t/?u=https://x", false},
      {"http://t/?u=https://x", "http://t/?u=https://x", true},
      {"http://t.example/a", "", false},
      {"https://", "", true},  // both forms empty: the torrent gains an announce
  };
  for (const Case& c : cases) {
    TempDir dir;
    MakeDir(dir / "src");
    MakeDir(dir / "backup");
    WriteFile(dir / "src/x.torrent", Torrent(c.announce));
    RunOutput run = RunIn(dir, {"-s", "src", "-f", c.old_url, "-t", kNew});
    const std::string title = c.old_url + " against " + c.announce;
    EXPECT_EQ(run.out, BannerText() + Echo(c.old_url, kNew) + Summary(c.matched, c.matched))
        << title;
    EXPECT_EQ(run.err, c.matched ? Logged({"successfully saved file: src/x.torrent"}) : "")
        << title;
    EXPECT_EQ(ReadFile(dir / "src/x.torrent"), Torrent(c.matched ? kNew : c.announce)) << title;
    EXPECT_EQ(ListDir(dir / "backup"), c.matched ? Names{"x.torrent"} : Names{}) << title;
  }
}

TEST(ChangeRun, DestinationElsewhere) {
  TempDir dir;
  MakeDir(dir / "src");
  WriteFile(dir / "src/a.torrent", Torrent(kOld));

  RunOutput run = RunIn(dir, {"-s", "src", "-d", "out/new", "-f", kOld, "-t", kNew});
  EXPECT_EQ(run.err,
            Logged({"try create dst dir: out/new", "successfully created dst dir: out/new",
                    "try create backup dir: backup", "successfully created backup dir: backup",
                    "successfully saved file: out/new/a.torrent"}));
  EXPECT_EQ(run.out, BannerText() + Echo(kOld, kNew) + Summary(1, 1));
  EXPECT_EQ(ReadFile(dir / "src/a.torrent"), Torrent(kOld));
  EXPECT_EQ(ReadFile(dir / "backup/a.torrent"), Torrent(kOld));
  EXPECT_EQ(ReadFile(dir / "out/new/a.torrent"), Torrent(kNew));

  // Destination and backup the same: the copy is made, then replaced.
  run = RunIn(dir, {"-s", "src", "-d", "backup", "-b", "backup/", "-f", kOld, "-t", kNew});
  EXPECT_EQ(run.err, Logged({"successfully saved file: backup/a.torrent"}));
  EXPECT_EQ(ReadFile(dir / "src/a.torrent"), Torrent(kOld));
  EXPECT_EQ(ReadFile(dir / "backup/a.torrent"), Torrent(kNew));
}

// A backup into the torrent file itself would leave no copy of its bytes
// anywhere, so it counts as a failed backup and the file stays as it was.
TEST(ChangeRun, BackupIntoTheSourceDirectoryIsRefused) {
  TempDir dir;
  MakeDir(dir / "src");
  WriteFile(dir / "src/a.torrent", Torrent(kOld));
  ASSERT_EQ(::symlink("src", (dir / "alias").c_str()), 0);
  struct Case {
    Names dirs;
    std::string line;
  } cases[] = {
      {{"-s", "src", "-b", "src"},
       "skip, failed to backup file: src/a.torrent, err: copy src/a.torrent: the backup path is "
       "the torrent file itself"},
      {{"-s", "src", "-b", "alias/"},
       "skip, failed to backup file: src/a.torrent, err: copy alias/a.torrent: the backup path is "
       "the torrent file itself"},
      {{"-s", "src", "-b", "./src", "-d", "out"},
       "skip, failed to backup file: src/a.torrent, err: copy ./src/a.torrent: the backup path is "
       "the torrent file itself"},
  };
  for (const Case& c : cases) {
    Names args = c.dirs;
    args.insert(args.end(), {"-f", kOld, "-t", kNew});
    MakeDir(dir / "out");
    RunOutput run = RunIn(dir, args);
    EXPECT_EQ(run.err, Logged({c.line}));
    EXPECT_EQ(run.out, BannerText() + Echo(kOld, kNew) + Summary(1, 0));
    EXPECT_EQ(Contents(dir / "src"),
              (std::map<std::string, std::string>{{"a.torrent", Torrent(kOld)}}));
    EXPECT_EQ(ListDir(dir / "out"), Names{});
  }
}

// With no backup directory the copies would land in the root directory; no
// torrent is changed instead.
TEST(ChangeRun, EmptyBackupDirectoryChangesNothing) {
  TempDir dir;
  MakeDir(dir / "src");
  // A name unique to this test, so that a copy in "/" would be noticed.
  const std::string name = "a" + dir.path().substr(dir.path().rfind('/') + 1) + ".torrent";
  WriteFile(dir / ("src/" + name), Torrent(kOld));
  WriteFile(dir / "src/b.torrent", Torrent(kOld));
  for (const std::string& backup : {std::string(""), std::string(" \t ")}) {
    RunOutput run = RunIn(dir, {"-s", "src", "-b", backup, "-f", kOld, "-t", kNew});
    EXPECT_EQ(run.err,
              Logged({"try create backup dir: ", "failed to create backup dir: ",
                      "skip, failed to backup file: src/" + name + ", err: copy src/" + name +
                          ": no backup directory given",
                      "skip, failed to backup file: src/b.torrent, err: copy src/b.torrent: no "
                      "backup directory given"}));
    EXPECT_EQ(run.out, BannerText() + Echo(kOld, kNew) + Summary(2, 0));
    EXPECT_EQ(ReadFile(dir / ("src/" + name)), Torrent(kOld));
    EXPECT_FALSE(Exists("/" + name));
  }
}

// Clients announce to every tier, so a torrent names the old tracker wherever
// its "announce" or "announce-list" does: each such URL moves, any other
// tracker stays where it is, "announce" included.
TEST(ChangeRun, EveryUrlOfTheOldTrackerMoves) {
  TempDir dir;
  MakeDir(dir / "src");
  MakeDir(dir / "backup");
  auto tiers = [](const std::vector<Names>& list) {
    std::string bytes = "l";
    for (const Names& tier : list) {
      bytes += "l";
      for (const std::string& url : tier) bytes += Str(url);
      bytes += "e";
    }
    return bytes + "e";
  };
  const std::string spare = "http://spare.example/announce";
  const std::string listed = tiers({{"https://old.example/announce", spare},
                                    {},
                                    {"old.example/announce", "udp://old.example/announce"},
                                    {"http://old.example/announce"}});
  const std::string moved =
      tiers({{kNew, spare}, {}, {kNew, "udp://old.example/announce"}, {kNew}});
  const std::string tier_two = tiers({{spare}, {"https://old.example/announce"}});
  WriteFile(dir / "src/a.torrent", Torrent(kOld, listed));
  WriteFile(dir / "src/b.torrent", Torrent(spare, listed));
  WriteFile(dir / "src/c.torrent", Torrent("", tier_two));
  WriteFile(dir / "src/d.torrent",
            Torrent(spare, tiers({{spare}, {"udp://old.example/announce"}})));

  RunOutput run = RunIn(dir, {"-s", "src", "-f", "https://old.example/announce", "-t", kNew});
  EXPECT_EQ(run.err, Logged({"successfully saved file: src/a.torrent",
                             "successfully saved file: src/b.torrent",
                             "successfully saved file: src/c.torrent"}));
  EXPECT_EQ(run.out, BannerText() + Echo("https://old.example/announce", kNew) + Summary(3, 3));
  EXPECT_EQ(ReadFile(dir / "src/a.torrent"), Torrent(kNew, moved));
  EXPECT_EQ(ReadFile(dir / "src/b.torrent"), Torrent(spare, moved));
  EXPECT_EQ(ReadFile(dir / "src/c.torrent"), Torrent("", tiers({{spare}, {kNew}})));
  EXPECT_EQ(ReadFile(dir / "backup/b.torrent"), Torrent(spare, listed));
  EXPECT_FALSE(Exists(dir / "backup/d.torrent"));
}

// A file that holds the changed bytes already (old and new URL differ only
// in the scheme, and an earlier run moved it) is left alone: the backup of
// its original stays, so the change can still be undone.
TEST(ChangeRun, TwoRunsInARow) {
  TempDir dir;
  MakeDir(dir / "src");
  MakeDir(dir / "backup");
  WriteFile(dir / "src/a.torrent", Torrent(kOld));
  const Names args = {"-s", "src", "-f", kOld, "-t", kNew};
  EXPECT_EQ(RunIn(dir, args).out, BannerText() + Echo(kOld, kNew) + Summary(1, 1));
  RunOutput second = RunIn(dir, args);
  EXPECT_EQ(second.out, BannerText() + Echo(kOld, kNew) + Summary(0, 0));
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(ReadFile(dir / "backup/a.torrent"), Torrent(kOld));

  const std::string https = "https://old.example/announce";
  const std::string original = Torrent(kOld) + "trailing bytes";
  WriteFile(dir / "src/a.torrent", original);
  WriteFile(dir / "src/b.torrent", Torrent(https));  // already in the changed form
  const Names scheme_only = {"-s", "src", "-f", kOld, "-t", https};
  RunOutput first = RunIn(dir, scheme_only);
  EXPECT_EQ(first.out, BannerText() + Echo(kOld, https) + Summary(2, 1));
  EXPECT_EQ(first.err, Logged({"successfully saved file: src/a.torrent",
                               "unchanged, already on the new tracker: src/b.torrent"}));
  for (int run = 0; run < 2; ++run) {
    RunOutput again = RunIn(dir, scheme_only);
    EXPECT_EQ(again.out, BannerText() + Echo(kOld, https) + Summary(2, 0));
    EXPECT_EQ(again.err, Logged({"unchanged, already on the new tracker: src/a.torrent",
                                 "unchanged, already on the new tracker: src/b.torrent"}));
  }
  EXPECT_EQ(ReadFile(dir / "src/a.torrent"), Torrent(https));
  EXPECT_EQ(ReadFile(dir / "backup/a.torrent"), original);
  EXPECT_FALSE(Exists(dir / "backup/b.torrent"));

  // Into a destination folder: the file there is what is compared.
  MakeDir(dir / "out");
  const Names into_out = {"-s", "src", "-f", kOld, "-t", https, "-d", "out"};
  EXPECT_EQ(RunIn(dir, into_out).out, BannerText() + Echo(kOld, https) + Summary(2, 2));
  RunOutput into_again = RunIn(dir, into_out);
  EXPECT_EQ(into_again.err, Logged({"unchanged, already on the new tracker: out/a.torrent",
                                    "unchanged, already on the new tracker: out/b.torrent"}));
}

// A source folder given as a pattern: each file is changed in the folder the
// pattern reached. Of two files with one base name, the later is left as it
// is, since its backup (and its output in a destination folder) would replace
// the earlier one's.
TEST(ChangeRun, PatternFoldersAreChangedInPlace) {
  for (bool into_dst : {false, true}) {
    TempDir dir;
    for (const char* sub : {"seeds/one", "seeds/two", "backup", "out"}) MakeDir(dir / sub);
    WriteFile(dir / "seeds/one/a.torrent", Torrent(kOld));
    WriteFile(dir / "seeds/one/b.torrent", Torrent(kOld));
    WriteFile(dir / "seeds/two/a.torrent", Torrent(kOld, "ll1:xee"));
    WriteFile(dir / "seeds/two/c.torrent", Torrent(kOld));
    const std::string out = into_dst ? "out/" : "seeds/two/";
    const std::string one = into_dst ? "out/" : "seeds/one/";
    WriteFile(dir / (out + ".c.torrent.zarvel-tmp"), "left by a killed run");
    Names args = {"-s", "seeds/*", "-f", kOld, "-t", kNew};
    if (into_dst) args.insert(args.end(), {"-d", "out"});
    RunOutput run = RunIn(dir, args);
    EXPECT_EQ(run.err,
              Logged({"successfully saved file: " + one + "a.torrent",
                      "successfully saved file: " + one + "b.torrent",
                      "skip, failed to backup file: seeds/two/a.torrent, err: copy "
                      "seeds/two/a.torrent: backup/a.torrent is the backup of another file of "
                      "this run with the same name",
                      "successfully saved file: " + out + "c.torrent"}))
        << into_dst;
    EXPECT_EQ(run.out, BannerText() + Echo(kOld, kNew) + Summary(4, 3));
    EXPECT_EQ(ReadFile(dir / (one + "a.torrent")), Torrent(kNew));
    EXPECT_EQ(ReadFile(dir / "seeds/two/a.torrent"), Torrent(kOld, "ll1:xee"));
    EXPECT_EQ(ReadFile(dir / "backup/a.torrent"), Torrent(kOld));
    EXPECT_EQ(ReadFile(dir / (out + "c.torrent")), Torrent(kNew));
    EXPECT_FALSE(Exists(dir / (out + ".c.torrent.zarvel-tmp")));
    if (into_dst) {
      EXPECT_EQ(ReadFile(dir / "seeds/one/a.torrent"), Torrent(kOld));
    }
  }
}

// Of two files with one base name and the same new bytes, the later is
// refused as well when a whole batch of other files lies between them, so
// that the earlier one is committed when the later one is looked at: its
// outcome does not depend on where the batches end.
TEST(ChangeRun, RepeatedNameIsRefusedAcrossBatches) {
  for (int between : {0, 600}) {
    TempDir dir;
    for (const char* sub : {"seeds/one", "seeds/two", "backup", "out"}) MakeDir(dir / sub);
    WriteFile(dir / "seeds/one/a.torrent", Torrent(kOld));
    for (int i = 0; i < between; ++i)
      WriteFile(dir / ("seeds/one/f" + std::to_string(1000 + i) + ".torrent"), Torrent(kOld));
    WriteFile(dir / "seeds/two/a.torrent", Torrent(kOld));
    RunOutput run = RunIn(dir, {"-s", "seeds/*", "-f", kOld, "-t", kNew, "-d", "out"});
    const std::string refused =
        "skip, failed to backup file: seeds/two/a.torrent, err: copy seeds/two/a.torrent: "
        "backup/a.torrent is the backup of another file of this run with the same name";
    EXPECT_NE(run.err.find(refused), std::string::npos) << between << "\n"
                                                        << run.err.substr(0, 400);
    EXPECT_EQ(run.err.find("unchanged"), std::string::npos) << between;
    EXPECT_EQ(run.out, BannerText() + Echo(kOld, kNew) + Summary(between + 2, between + 1))
        << between;
    EXPECT_EQ(ReadFile(dir / "seeds/two/a.torrent"), Torrent(kOld));
  }
}

// Keys the tool does not know are the client's: a magnet awaiting its
// metadata ("magnet-info", no "info"), web seeds, texts in other encodings.
// They come back byte for byte, and the info hash with them.
TEST(ChangeRun, KeysItDoesNotKnowAreKept) {
  TempDir dir;
  MakeDir(dir / "src");
  const std::string magnet =
      "d8:announce" + Str(kOld) +
      "11:magnet-infod12:display_name5:a.txt9:info_hash20:ABCDEFGHIJKLMNOPQRSTee";
  const std::string seeded = "d8:announce" + Str(kOld) + "13:comment.utf-81:c" + "9:httpseedsl" +
                             Str("http://seed.example/") + "e4:info" + kInfo + "13:publisher-url" +
                             Str("http://p.example/") + "e";
  WriteFile(dir / "src/magnet.torrent", magnet);
  WriteFile(dir / "src/seeded.torrent", seeded);
  RunOutput run = RunIn(dir, {"-s", "src", "-f", kOld, "-t", kNew});
  EXPECT_EQ(run.out, BannerText() + Echo(kOld, kNew) + Summary(2, 2));
  auto moved = [](std::string bytes) {
    return bytes.replace(bytes.find(Str(kOld)), Str(kOld).size(), Str(kNew));
  };
  EXPECT_EQ(ReadFile(dir / "src/magnet.torrent"), moved(magnet));
  EXPECT_EQ(ReadFile(dir / "src/seeded.torrent"), moved(seeded));
}

TEST(ChangeRun, UnusualFileNamesStayAsTheyAre) {
  TempDir dir;
  MakeDir(dir / "my src");
  MakeDir(dir / "back up");
  const std::string name = "a b %s \\ \xff\n.torrent";
  WriteFile(dir / ("my src/" + name), Torrent(kOld));
  RunOutput run = RunIn(dir, {"-s", "my src", "-b", "back up", "-f", kOld, "-t", kNew});
  EXPECT_EQ(run.err, Logged({"successfully saved file: my src/" + name}));
  EXPECT_EQ(ReadFile(dir / ("back up/" + name)), Torrent(kOld));
  EXPECT_EQ(ReadFile(dir / ("my src/" + name)), Torrent(kNew));
}

TEST(ChangeRun, MissingDirectories) {
  TempDir dir;
  MakeDir(dir / "src");
  WriteFile(dir / "src/a.torrent", Torrent(kOld));
  WriteFile(dir / "src/b.torrent", Torrent(kOld));
  WriteFile(dir / "file", "not a directory");

  // No backup directory: every matched torrent fails its backup.
  RunOutput run = RunIn(dir, {"-s", "src", "-b", "file/bk", "-f", kOld, "-t", kNew});
  EXPECT_EQ(
      run.err,
      Logged({"try create backup dir: file/bk", "failed to create backup dir: file/bk",
              "skip, failed to backup file: src/a.torrent, err: open file/bk/a.torrent: not a "
              "directory",
              "skip, failed to backup file: src/b.torrent, err: open file/bk/b.torrent: not a "
              "directory"}));
  EXPECT_EQ(run.out, BannerText() + Echo(kOld, kNew) + Summary(2, 0));

  // No output directory: the backups are made, the torrents stay.
  run = RunIn(dir, {"-s", "src", "-d", "file/out", "-f", kOld, "-t", kNew});
  EXPECT_EQ(run.err,
            Logged({"try create dst dir: file/out", "failed to create dst dir: file/out",
                    "try create backup dir: backup", "successfully created backup dir: backup",
                    "skip, failed to open file for write: file/out/a.torrent, err: open "
                    "file/out/a.torrent: not a directory",
                    "skip, failed to open file for write: file/out/b.torrent, err: open "
                    "file/out/b.torrent: not a directory"}));
  EXPECT_EQ(run.out, BannerText() + Echo(kOld, kNew) + Summary(2, 0));
  EXPECT_EQ(Contents(dir / "src"), Contents(dir / "backup"));
  EXPECT_EQ(ReadFile(dir / "src/a.torrent"), Torrent(kOld));
}

// Writes that fail part-way, in the backup copy or in the output: the line,
// the counters and every file left behind.
TEST(ChangeRun, FailedWritesLeaveNoHalfFiles) {
  using Files = std::map<std::string, std::string>;
  const std::string original = Torrent(kOld);
  const std::string long_url = "http://new.example/" + std::string(300, 'n');
  struct Case {
    const char* title;
    Names dirs;
    std::string new_url;
    std::optional<long> size_limit;
    const char* link_to_full;  // made a symbolic link to /dev/full first
    bool output_is_dir;        // out/a.torrent made a directory first
    std::string line;
    Files src, backup, out;
  } cases[] = {
      // clang-format off
      {"output is a link to a full device", {"-d", "out"}, kNew, {}, "out/a.torrent", false,
       "failed to save file: out/a.torrent",
       {{"a.torrent", original}}, {{"a.torrent", original}}, {{"a.torrent", "-> /dev/full"}}},
      {"backup is a link to a full device", {"-d", "out"}, kNew, {}, "backup/a.torrent", false,
       "skip, failed to backup file: src/a.torrent, err: write backup/a.torrent: no space left on "
       "device",
       {{"a.torrent", original}}, {{"a.torrent", "-> /dev/full"}}, {}},
      {"in place, output too large: previous bytes put back", {}, long_url, 256, nullptr, false,
       "failed to save file: src/a.torrent",
       {{"a.torrent", original}}, {{"a.torrent", original}}, {}},
      {"elsewhere, output too large: incomplete output removed", {"-d", "out"}, long_url, 256,
       nullptr, false, "failed to save file: out/a.torrent",
       {{"a.torrent", original}}, {{"a.torrent", original}}, {}},
      {"backup too large: incomplete copy removed", {}, kNew, 64, nullptr, false,
       "skip, failed to backup file: src/a.torrent, err: write backup/a.torrent: file too large",
       {{"a.torrent", original}}, {}, {}},
      {"output path is a directory", {"-d", "out"}, kNew, {}, nullptr, true,
       "skip, failed to open file for write: out/a.torrent, err: open out/a.torrent: is a "
       "directory",
       {{"a.torrent", original}}, {{"a.torrent", original}}, {}},
      // clang-format on
  };
  ASSERT_LT(original.size(), 256u);
  for (const Case& c : cases) {
    TempDir dir;
    MakeDir(dir / "src");
    MakeDir(dir / "backup");
    MakeDir(dir / "out");
    WriteFile(dir / "src/a.torrent", original);
    const ino_t inode = StatOf(dir / "src/a.torrent").st_ino;
    if (c.link_to_full != nullptr) {
      ASSERT_EQ(::symlink("/dev/full", (dir / c.link_to_full).c_str()), 0);
    }
    if (c.output_is_dir) MakeDir(dir / "out/a.torrent");

    Names args = {"-s", "src"};
    args.insert(args.end(), c.dirs.begin(), c.dirs.end());
    args.insert(args.end(), {"-f", kOld, "-t", c.new_url});
    RunOptions options;
    options.file_size_limit = c.size_limit;
    RunOutput run = RunIn(dir, args, options);

    EXPECT_EQ(run.err, Logged({c.line})) << c.title;
    EXPECT_EQ(run.out, BannerText() + Echo(kOld, c.new_url) + Summary(1, 0)) << c.title;
    EXPECT_EQ(run.status, 0) << c.title;
    EXPECT_EQ(Contents(dir / "src"), c.src) << c.title;
    EXPECT_EQ(StatOf(dir / "src/a.torrent").st_ino, inode) << c.title;
    EXPECT_EQ(Contents(dir / "backup"), c.backup) << c.title;
    if (c.output_is_dir) {
      EXPECT_EQ(ListDir(dir / "out"), Names{"a.torrent"}) << c.title;
      EXPECT_EQ(ListDir(dir / "out/a.torrent"), Names{}) << c.title;
    } else {
      EXPECT_EQ(Contents(dir / "out"), c.out) << c.title;
    }
  }
}

// A FIFO where a backup or output file would go fails its write instead of
// holding the run up, and stays where it was.
TEST(ChangeRun, FifoInThePlaceOfAFileDoesNotHang) {
  TempDir dir;
  MakeDir(dir / "src");
  MakeDir(dir / "backup");
  MakeDir(dir / "out");
  // Larger than a pipe holds, so the output cannot fit into the FIFO.
  const std::string big =
      "d8:announce" + Str(kOld) + "4:infod6:pieces" + Str(std::string(200000, 'p')) + "ee";
  WriteFile(dir / "src/a.torrent", big);
  WriteFile(dir / "src/b.torrent", Torrent(kOld));
  ASSERT_EQ(::mkfifo((dir / "out/a.torrent").c_str(), 0666), 0);
  ASSERT_EQ(::mkfifo((dir / "backup/b.torrent").c_str(), 0666), 0);

  RunOutput run = RunIn(dir, {"-s", "src", "-d", "out", "-f", kOld, "-t", kNew});
  EXPECT_EQ(run.err, Logged({"failed to save file: out/a.torrent",
                             "skip, failed to backup file: src/b.torrent, err: write "
                             "backup/b.torrent: illegal seek"}));
  EXPECT_EQ(run.out, BannerText() + Echo(kOld, kNew) + Summary(2, 0));
  EXPECT_TRUE(S_ISFIFO(StatOf(dir / "out/a.torrent").st_mode));
  EXPECT_TRUE(S_ISFIFO(StatOf(dir / "backup/b.torrent").st_mode));
  EXPECT_EQ(ReadFile(dir / "backup/a.torrent"), big);
  EXPECT_EQ(ReadFile(dir / "src/a.torrent"), big);
}

}  // namespace
}  // namespace zarvel::test::change_test
