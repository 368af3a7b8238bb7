#include "change/static_torrent_restore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "change/static_torrent_move.h"
#include "support/disk.h"
#include "support/temp_dir.h"

// A namespace of the file's own: a unity build compiles it beside files
// whose helpers have the same names.
namespace zarvel::static_torrent_restore_test {
namespace {

const std::string kOld = "http://old.example/announce";
const std::string kNew = "https://new.example/announce";
const std::string kOther = "http://other.example/announce";

std::string Str(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

// A key of no meaning to zarvel, which the restore must bring back as well.
std::string Torrent(const std::string& tiers) {
  return "d8:announce" + Str(kOld) + "13:announce-listl" + tiers +
         "e4:infod4:name1:a12:piece lengthi16384ee7:zz-keepi1ee";
}

std::string Tier(const std::string& url) { return "l" + Str(url) + "e"; }

// The static torrent as the move left it, its backup beside: the undo puts
// the backup's bytes back only over what the move made of them.
TEST(RestoreStaticTorrent, PutsTheBackupBackOverTheMovedFileAlone) {
  using Kind = StaticRestoreOutcome::Kind;
  const std::string original = Torrent(Tier(kOld) + Tier(kNew) + Tier(kOther));
  const struct {
    const char* name;
    std::string now;  // empty: the move's own bytes
    bool backup;
    Kind kind;
  } cases[] = {
      {"as the move left it", "", true, Kind::kRestored},
      {"back already", original, true, Kind::kAlreadyBack},
      {"changed since the move", Torrent(Tier(kNew)), true, Kind::kChangedSince},
      {"no backup", "", false, Kind::kFailed},
  };
  const TrackerMove move = MakeTrackerMove(kOld, kNew);
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    test::TempDir dir;
    test::MakeDir(dir / "session");
    test::MakeDir(dir / "backup");
    const std::string path = dir / "session/ABCD.torrent";
    Result<std::optional<std::string>> moved = MovedStaticTorrent(original, move);
    ASSERT_TRUE(moved.ok() && moved.value().has_value());
    const std::string now = one.now.empty() ? *moved.value() : one.now;
    test::WriteFile(path, now);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    if (one.backup) test::WriteFile(dir / "backup/ABCD.torrent", original);

    const StaticRestoreOutcome outcome =
        RestoreStaticTorrent(test::Disk(), path, dir / "backup/ABCD.torrent", move);
    EXPECT_EQ(outcome.kind, one.kind) << outcome.error;
    const bool restored = one.kind == Kind::kRestored || one.kind == Kind::kAlreadyBack;
    EXPECT_EQ(test::ReadFile(path), restored ? original : now);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    EXPECT_FALSE(test::Exists(dir / "session/.ABCD.torrent.zarvel-tmp"));
  }
}

}  // namespace
}  // namespace zarvel::static_torrent_restore_test
