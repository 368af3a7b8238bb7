// Dry runs (-n) of folder runs: a dry run prints the lines of the real run,
// "would save file" for each file that run saves, and the same summary and
// exit status, and leaves every folder exactly as it was (no backup folder,
// no temporary file, no database log, no time changed); the real run after
// it does what it would have done without it.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/session_fixtures.h"
#include "support/torrents_db_fixture.h"

// A namespace of the file's own: a unity build compiles it beside files
// whose helpers have the same names.
namespace zarvel::test::dry_run_test {
namespace {

// The two addresses differ in length (27 and 28 bytes), so a changed torrent also needs a new
// length prefix and grows by one byte.
const std::string kOld = "http://old.example/announce";
const std::string kNew = "https://new.example/announce";

// The smallest torrent these cases need: no length and no pieces. Two calls with the same name
// differ only in the announce string, which lets a case prepare the exact result of a change in
// advance.
std::string Torrent(const std::string& announce, const std::string& name = "a") {
  return "d8:announce" + Str(announce) + "4:infod4:name" + Str(name) + "12:piece lengthi16384eee";
}

// Each line of `text` that passes `keep`, with `from` made `to`.
std::string Lines(const std::string& text, const std::function<bool(const std::string&)>& keep,
                  const std::string& from = "", const std::string& to = "") {
  std::istringstream in(text);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (!keep(line)) continue;
    // Only the first occurrence in a line is replaced. An empty `from`, the default, leaves lines
    // as they are.
    if (!from.empty() && line.find(from) != std::string::npos) {
      line.replace(line.find(from), from.size(), to);
    }
    // getline drops the newline, so it is put back here; a last line without one gains it.
    kept += line + "\n";
  }
  return kept;
}

bool Any(const std::string& /*line*/) { return true; }

// The directory lines are the real run's alone: a dry run creates none.
bool NotAboutDirs(const std::string& line) {
  // Both spellings are needed: "create backup dir" is not a substring of "created backup dir",
  // because the "d" comes before the space.
  return line.find("create backup dir") == std::string::npos &&
         line.find("created backup dir") == std::string::npos &&
         line.find("create dst dir") == std::string::npos &&
         line.find("created dst dir") == std::string::npos;
}

// Drops a line only when the notice stands at its very start; a line with the words further in, or
// without them, is kept.
bool NotDryRunNotice(const std::string& line) { return line.find(" dry run: ") != 0; }

struct Case {
  const char* title;
  std::function<void(const TempDir&)> make;
  std::vector<std::string> args;  // beyond -f and -t
  // The counts expected in the summary of both runs. They differ where a matching file is expected
  // to stay unchanged.
  long matched;
  long changed;
};

TEST(DryRun, PrintsTheRealRunsLinesAndChangesNothing) {
  const Case cases[] = {
      {"torrents, a killed run's temporary file among them",
       [](const TempDir& dir) {
         MakeDir(dir / "s");
         WriteFile(dir / "s/a.torrent", Torrent(kOld));
         WriteFile(dir / "s/b.torrent", Torrent("http://other.example/announce"));
         // Ends right after the key, so there is no announce value to read.
         WriteFile(dir / "s/c.torrent", "d8:announce");
         WriteFile(dir / "s/.a.torrent.zarvel-tmp", Torrent(kNew));
         WriteFile(dir / "elsewhere.torrent", Torrent(kOld, "e"));
         // The link target is relative to s, so it resolves to elsewhere.torrent beside that
         // folder. A failed ASSERT here leaves only this lambda; the test body still goes on to
         // run the case.
         ASSERT_EQ(::symlink("../elsewhere.torrent", (dir / "s/e.torrent").c_str()), 0);
         WriteFile(dir / "s/f.torrent", Torrent(kOld, "f"));
         // Gives f.torrent a second name outside the source folder. With a and e it makes up the
         // three matches.
         ASSERT_EQ(::link((dir / "s/f.torrent").c_str(), (dir / "f-second").c_str()), 0);
       },
       {"-s", "s"},
       3,
       3},
      {"qBittorrent: resume files and torrents.db with a dead writer's log",
       [](const TempDir& dir) {
         MakeDir(dir / "qbt");
         WriteFile(dir / "qbt/a.fastresume", Fastresume(kOld));
         // Has no announce key at all, so it cannot match by itself.
         WriteFile(dir / "qbt/a.torrent", "d4:infod4:name1:a12:piece lengthi16384eee");
         WriteFile(dir / "qbt/b.fastresume", Fastresume("http://other.example/announce"));
         MakeTorrentsDb(dir / "qbt/torrents.db",
                        {{"r1", Fastresume(kOld)}, {"r2", "d8:trac"}, {"r3", Fastresume("x")}});
         // In the database file r3 holds "x"; the old address reaches it only through this logged
         // update. A run that ignored the log would see one matching row, r1, instead of two.
         LeaveInLog(dir / "qbt/torrents.db", "UPDATE torrents SET libtorrent_resume_data = " +
                                                 BlobLiteral(Fastresume(kOld)) +
                                                 " WHERE torrent_id = 'r3'");
       },
       {"-s", "qbt"},
       2,
       2},
      {"Deluge: state, resume data and their fallback copies",
       [](const TempDir& dir) {
         MakeDir(dir / "state");
         const std::string fastresume =
             "d" + Str(std::string(40, 'a')) + Str(Fastresume(kOld)) + "e";
         WriteFile(dir / "state/torrents.fastresume", fastresume);
         WriteFile(dir / "state/torrents.fastresume.bak", fastresume);
         WriteFile(dir / "state/torrents.state", DelugeState(kOld));
         // Two bytes cannot hold the address, so this copy does not match. The four matches are
         // the other two fallback-related files, the state file and a.torrent.
         WriteFile(dir / "state/torrents.state.bak", "\x80\x02");
         WriteFile(dir / "state/a.torrent", Torrent(kOld));
       },
       {"-s", "state"},
       4,
       4},
      {"rTorrent: torrents and their resume files",
       [](const TempDir& dir) {
         MakeDir(dir / "session");
         WriteFile(dir / "session/a.torrent", Torrent(kOld));
         WriteFile(dir / "session/a.torrent.libtorrent_resume", RtorrentResume(kOld));
         WriteFile(dir / "session/b.torrent", Torrent("http://other.example/announce", "b"));
         // Here the old address stands in the resume file alone, while b.torrent names another.
         // Three files hold the address but two matches are expected, one for each torrent.
         WriteFile(dir / "session/b.torrent.libtorrent_resume", RtorrentResume(kOld));
       },
       {"-s", "session"},
       2,
       2},
      {"a pattern reaching two files of one name",
       [](const TempDir& dir) {
         MakeDir(dir / "t1");
         MakeDir(dir / "t2");
         WriteFile(dir / "t1/a.torrent", Torrent(kOld));
         // Backups are named by file name alone, so both a.torrent files claim the same backup
         // name. Three match, and one of them is expected to stay unchanged.
         WriteFile(dir / "t2/a.torrent", Torrent(kOld));
         WriteFile(dir / "t2/b.torrent", Torrent(kOld, "b"));
       },
       {"-s", "t*"},
       3,
       2},
      {"a destination folder holding one file changed already, a backup folder to be made",
       [](const TempDir& dir) {
         MakeDir(dir / "s");
         WriteFile(dir / "s/a.torrent", Torrent(kOld));
         WriteFile(dir / "s/b.torrent", Torrent(kOld, "b"));
         MakeDir(dir / "out");
         // Already byte for byte what changing s/b.torrent would produce, so there is nothing new
         // to save for it.
         WriteFile(dir / "out/b.torrent", Torrent(kNew, "b"));
         MakeTorrentsDb(dir / "s/torrents.db", {{"r1", Fastresume(kOld)}});
       },
       {"-s", "s", "-d", "out", "-b", "old/backup"},
       3,
       1},
      {"the backup folder is the source folder",
       [](const TempDir& dir) {
         MakeDir(dir / "s");
         WriteFile(dir / "s/a.torrent", Torrent(kOld));
         // Each backup would land on its own source. Both entries match, none may change, and the
         // exit status is still 0.
         MakeTorrentsDb(dir / "s/torrents.db", {{"r1", Fastresume(kOld)}});
       },
       {"-s", "s", "-b", "s"},
       2,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    c.make(dir);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-f", kOld, "-t", kNew});
    // Taken after the setup and before the first run, so any difference found later comes from the
    // dry run.
    const std::string before = TreeState(dir.path());
    std::vector<std::string> dry_args = args;
    dry_args.insert(dry_args.begin(), "-n");
    const RunOutput dry = RunIn(dir, dry_args);
    EXPECT_EQ(TreeState(dir.path()), before);
    EXPECT_NE(dry.out.find("\n dry run: nothing is created, written or sent\n"), std::string::npos);

    // Runs in the same folder without a reset, so anything the dry run had left behind could
    // affect these results.
    const RunOutput real = RunIn(dir, args);
    // Pins the real run to fixed text first; comparing the two runs only with each other would
    // miss a mistake they share.
    EXPECT_EQ(real.out, BannerText() + Echo(kOld, kNew) + Summary(c.matched, c.changed));
    EXPECT_EQ(Lines(dry.out, NotDryRunNotice), real.out);
    // A dry "would save file: s/a.torrent" is compared as "successfully saved file: s/a.torrent".
    // Directory lines are filtered from the real run only, so one printed by the dry run fails the
    // comparison.
    EXPECT_EQ(Lines(dry.err, Any, "would save file: ", "successfully saved file: "),
              Lines(real.err, NotAboutDirs));
    EXPECT_EQ(dry.status, real.status);
    EXPECT_EQ(real.status, 0);
    // The cases show what they are for.
    EXPECT_EQ(c.changed > 0, dry.err.find("would save file: ") != std::string::npos) << dry.err;
  }
}

}  // namespace
}  // namespace zarvel::test::dry_run_test
