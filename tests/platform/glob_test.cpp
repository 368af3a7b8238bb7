#include "platform/glob.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/directories.h"
#include "support/disk.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace zarvel {
namespace {

using test::Disk;
using Paths = std::vector<std::string>;

// Runs the test body from inside a directory, so relative patterns resolve
// there; the old working directory comes back at the end.
class InDir {
 public:
  explicit InDir(const std::string& dir) : old_(getcwd(nullptr, 0)) {
    EXPECT_EQ(chdir(dir.c_str()), 0) << dir;
  }
  ~InDir() {
    EXPECT_EQ(chdir(old_), 0);
    free(old_);
  }
  InDir(const InDir&) = delete;
  InDir& operator=(const InDir&) = delete;

 private:
  char* old_;
};

// root/
//   src/   a.torrent B.torrent .torrent .x.torrent c.TORRENT d.torrent.bak
//          g.torrent (dangling link) e.torrent/ (dir, holds inner.torrent)
//   t1/    z.torrent a.torrent       t2/ a.torrent      tx (a file)
//   x/     (empty, so x/../src resolves)
//   work/  (a working directory beside t1 and src)
class GlobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"src", "src/e.torrent", "t1", "t2", "x", "work"}) {
      test::MakeDir(root_ / dir);
    }
    for (const char* file : {"src/a.torrent", "src/B.torrent", "src/.torrent", "src/.x.torrent",
                             "src/c.TORRENT", "src/d.torrent.bak", "src/e.torrent/inner.torrent",
                             "t1/z.torrent", "t1/a.torrent", "t2/a.torrent", "tx"}) {
      test::WriteFile(root_ / file, "de");
    }
    ASSERT_EQ(symlink("missing", (root_ / "src/g.torrent").c_str()), 0);
  }

  static Paths GlobOk(const std::string& pattern) {
    Result<Paths> globbed = Glob(Disk(), pattern);
    EXPECT_TRUE(globbed.ok()) << pattern << ": " << globbed.error_text();
    return globbed.ok() ? globbed.value() : Paths{};
  }

  static Paths Prefixed(const std::string& dir, const Paths& names) {
    Paths paths;
    for (const std::string& name : names) paths.push_back(dir + name);
    return paths;
  }

  test::TempDir root_;
  const Paths src_names_ = {".torrent",  ".x.torrent", "B.torrent",
                            "a.torrent", "e.torrent",  "g.torrent"};
};

TEST_F(GlobTest, PlainDirectoryListsTorrentEntriesInByteOrder) {
  InDir in(root_.path());
  const Paths want = Prefixed("src/", src_names_);
  for (const char* pattern : {"src/*.torrent", "src//*.torrent", "src///*.torrent",
                              "./src//*.torrent", "x/../src/*.torrent", "src/./*.torrent"}) {
    EXPECT_EQ(GlobOk(pattern), want) << pattern;
  }
}

TEST_F(GlobTest, JoinedPathsAreCleaned) {
  {
    InDir in(root_ / "src");
    EXPECT_EQ(GlobOk("./*.torrent"), src_names_);
    EXPECT_EQ(GlobOk("../t2/*.torrent"), Paths{"../t2/a.torrent"});
  }
  {
    InDir in(root_ / "work");
    EXPECT_EQ(GlobOk("../t1/*.torrent"), (Paths{"../t1/a.torrent", "../t1/z.torrent"}));
  }
  EXPECT_EQ(GlobOk(root_.path() + "//t2/*.torrent"), Paths{root_.path() + "/t2/a.torrent"});
}

TEST_F(GlobTest, NothingToListIsNoError) {
  InDir in(root_.path());
  for (const char* pattern : {"missing/*.torrent", "src/a.torrent/*.torrent", "tx/*.torrent",
                              "x/*.torrent", "nope/../src/*.torrent"}) {
    EXPECT_EQ(GlobOk(pattern), Paths{}) << pattern;
  }
}

TEST_F(GlobTest, UnreadableDirectoryListsNothing) {
  InDir in(root_.path());
  ASSERT_EQ(chmod("t1", 0), 0);
  auto check = [] {
    return GlobOk("t1/*.torrent").empty() && GlobOk("t*/*.torrent") == Paths{"t2/a.torrent"};
  };
  if (geteuid() != 0) {
    EXPECT_TRUE(check());
  } else {
    // Permissions do not bind root: look as an unprivileged user instead.
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
    pid_t child = fork();
    if (child == 0) {
      bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
      _exit(dropped && check() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ASSERT_EQ(chmod("t1", 0755), 0);
}

TEST_F(GlobTest, PatternDirectoriesExpandInOrder) {
  InDir in(root_.path());
  const Paths t_all = {"t1/a.torrent", "t1/z.torrent", "t2/a.torrent"};
  struct Case {
    std::string pattern;
    Paths want;
  };
  const Case cases[] = {
      {"t*/*.torrent", t_all},
      {"./t*/*.torrent", t_all},
      {"t?/*.torrent", t_all},
      {"t[12]/*.torrent", t_all},
      {"t[^1]/*.torrent", {"t2/a.torrent"}},
      {"t\\1/*.torrent", {"t1/a.torrent", "t1/z.torrent"}},
      {"t*/z*", {"t1/z.torrent"}},
      // A plain element after a pattern element is matched by equality.
      {"*/e.torrent/*.torrent", {"src/e.torrent/inner.torrent"}},
      {"work/../t*/*.torrent", t_all},
      // ".", ".." and the empty element never match an entry name.
      {"t*//*.torrent", {}},
      {"t*/./*.torrent", {}},
      {"t*/../*.torrent", {}},
      {"q*/*.torrent", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(GlobOk(c.pattern), c.want) << c.pattern;

  const std::string abs = root_.path();
  EXPECT_EQ(GlobOk(abs + "/t*/*.torrent"), Prefixed(abs + "/", t_all));
}

TEST_F(GlobTest, PlainPatternNamesItselfWhenPresent) {
  InDir in(root_.path());
  EXPECT_EQ(GlobOk("src/a.torrent"), Paths{"src/a.torrent"});
  EXPECT_EQ(GlobOk("src/g.torrent"), Paths{"src/g.torrent"});  // a dangling link exists
  EXPECT_EQ(GlobOk("src/none"), Paths{});
}

TEST_F(GlobTest, MalformedElementFailsBeforeAnyMatch) {
  InDir in(root_.path());
  struct Case {
    std::string pattern;
    std::string text;
  };
  const Case cases[] = {
      {"tor[rents/*.torrent", "unclosed \"[\" in element \"tor[rents\""},
      {"src\\/*.torrent", "\"\\\" at the end in element \"src\\\""},
      // "/" ends an element, also inside brackets.
      {"t[/]1/*.torrent", "unclosed \"[\" in element \"t[\""},
      // Checked even where no directory would reach it.
      {"missing*/[]/*.torrent", "empty class in element \"[]\""},
      {"src/*.torrent/[^]", "empty class in element \"[^]\""},
  };
  for (const Case& c : cases) {
    Result<Paths> globbed = Glob(Disk(), c.pattern);
    ASSERT_FALSE(globbed.ok()) << c.pattern;
    EXPECT_EQ(globbed.error_text(), c.text) << c.pattern;
  }
}

// A folder that cannot be listed adds nothing; the folders beside it are
// still reached. Folders that cannot be made are told as failures, and one
// already there is none.
TEST(Glob, ListingAndFolderFailures) {
  using Op = test::FaultyFileSystem::Op;
  test::TempDir dir;
  for (const char* sub : {"seeds/one", "seeds/two"}) test::MakeDir(dir / sub);
  test::WriteFile(dir / "seeds/one/a.torrent", "x");
  test::WriteFile(dir / "seeds/two/b.torrent", "x");
  test::FaultyFileSystem fs;
  fs.Fail(Op::kListDir, EACCES, 2);  // the first of the two folders
  Result<Paths> globbed = Glob(fs, dir / "seeds/*/*.torrent");
  ASSERT_TRUE(globbed.ok());
  EXPECT_EQ(globbed.value(), Paths{dir / "seeds/two/b.torrent"});

  // One mkdir for each folder on the way, the last one's failing.
  const std::string made = dir / "made/here";
  fs.Fail(Op::kMakeDir, EACCES, static_cast<int>(std::count(made.begin(), made.end(), '/')));
  EXPECT_FALSE(MakeDirAll(fs, dir / "made/here"));
  EXPECT_FALSE(IsDir(fs, dir / "made/here"));
  EXPECT_TRUE(MakeDirAll(fs, dir / "made/here"));
  EXPECT_TRUE(MakeDirAll(fs, dir / "made/here"));
  EXPECT_TRUE(IsDir(fs, dir / "made/here"));
}

}  // namespace
}  // namespace zarvel
