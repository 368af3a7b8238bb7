#include "running/running_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/disk.h"
#include "support/temp_dir.h"

// A namespace of the file's own: a unity build compiles it beside files
// whose helpers have the same names.
namespace zarvel::running_client_test {
namespace {

using test::MakeDir;
using test::TempDir;
using test::WriteFile;

// The client that the traces alone show, no process known.
std::optional<RunningClient> Traces(const std::string& dir) {
  return ClientWatch(test::Disk(), {}).Check(dir).running;
}

TEST(RunningClientTest, ReadsRtorrentLock) {
  struct Case {
    std::string text;
    std::optional<std::pair<std::string, pid_t>> owner;
  };
  const std::vector<Case> cases = {
      {"vm:+24193", std::pair<std::string, pid_t>{"vm", 24193}},
      {"vm:+24193\n", std::pair<std::string, pid_t>{"vm", 24193}},
      {"a:b:+7", std::pair<std::string, pid_t>{"a:b", 7}},
      {":+7", std::pair<std::string, pid_t>{"", 7}},
      {"", std::nullopt},
      {"vm:24193", std::nullopt},
      {"vm:+", std::nullopt},
      {"vm:+0", std::nullopt},
      {"vm:+-5", std::nullopt},
      {"vm:+12x", std::nullopt},
      {"vm:+ 12", std::nullopt},
      {"vm:+99999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<LockOwner> owner = ParseRtorrentLock(c.text);
    ASSERT_EQ(owner.has_value(), c.owner.has_value()) << c.text;
    if (owner) {
      EXPECT_EQ(owner->host, c.owner->first) << c.text;
      EXPECT_EQ(owner->pid, c.owner->second) << c.text;
    }
  }
}

TEST(RunningClientTest, ReadsDelugePid) {
  const std::vector<std::pair<std::string, std::optional<pid_t>>> cases = {
      {"29779;58846\n", 29779}, {"29779;58846", 29779},   {"29779\n", 29779},
      {"", std::nullopt},       {";58846", std::nullopt}, {"0;58846", std::nullopt},
      {"x;1", std::nullopt},    {"12 ;1", std::nullopt},  {"\n29779;1", std::nullopt},
  };
  for (const auto& [text, pid] : cases) EXPECT_EQ(ParseDelugePid(text), pid) << text;
}

TEST(RunningClientTest, FindsQbittorrentLockFileOfEachLayout) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"/p/qBittorrent/data/BT_backup", {"/p/qBittorrent/config/lockfile"}},
      {"/p/qBittorrent/data", {"/p/qBittorrent/config/lockfile"}},
      {"/p/qBittorrent_seed/data/BT_backup", {"/p/qBittorrent_seed/config/lockfile"}},
      {"/home/u/.local/share/qBittorrent/BT_backup", {"/home/u/.config/qBittorrent/lockfile"}},
      {"/home/u/.local/share/qBittorrent", {"/home/u/.config/qBittorrent/lockfile"}},
      {"/.local/share/qBittorrent/BT_backup", {"/.config/qBittorrent/lockfile"}},
      {"/p/other/data/BT_backup", {}},
      {"/srv/torrents", {}},
      {"/home/u/share/qBittorrent/BT_backup", {}},
      {"/", {}},
  };
  for (const auto& [dir, paths] : cases) EXPECT_EQ(QbittorrentLockPaths(dir), paths) << dir;
}

// A child process, killed and reaped when the test ends.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// Starts `sleep` under the program name `name` (a link in `dir`), so that
// the process looks like that client in /proc.
pid_t StartNamed(const TempDir& dir, const std::string& name) {
  const std::string link = dir / name;
  EXPECT_EQ(::symlink("/bin/sleep", link.c_str()), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(link.c_str(), name.c_str(), "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait until the exec has happened: before it, the child is still named
  // like this test.
  for (int i = 0; i < 500; ++i) {
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    char target[256] = {};
    if (::readlink(exe.c_str(), target, sizeof target - 1) > 0 &&
        std::string(target).find("sleep") != std::string::npos) {
      break;
    }
    ::usleep(10 * 1000);
  }
  return pid;
}

// A process id that no process has now: a child that has ended and been
// reaped.
pid_t DeadPid() {
  const pid_t pid = ::fork();
  if (pid == 0) _exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

std::string RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  EXPECT_NE(resolved, nullptr) << path;
  std::string real = resolved == nullptr ? path : resolved;
  std::free(resolved);
  return real;
}

std::string ThisHost() {
  char name[HOST_NAME_MAX + 1] = {};
  EXPECT_EQ(::gethostname(name, sizeof name - 1), 0);
  return name;
}

TEST(RunningClientTest, FindsRtorrentByItsLock) {
  TempDir tmp;
  const std::string session = tmp / "session";
  MakeDir(session);
  EXPECT_FALSE(Traces(session));

  Child client(StartNamed(tmp, "rtorrent"));
  WriteFile(session + "/rtorrent.lock", ThisHost() + ":+" + std::to_string(client.pid()));
  std::optional<RunningClient> found = Traces(session + "/");
  ASSERT_TRUE(found);
  EXPECT_EQ(ClientName(found->client), "rTorrent");
  EXPECT_EQ(found->pid, client.pid());
  EXPECT_EQ(found->host, "");
  EXPECT_EQ(found->trace, tmp / "session/rtorrent.lock");

  // A lock left by a crash: its process is gone, or the number is another
  // program's now.
  WriteFile(session + "/rtorrent.lock", ThisHost() + ":+" + std::to_string(DeadPid()));
  EXPECT_FALSE(Traces(session));
  WriteFile(session + "/rtorrent.lock", ThisHost() + ":+" + std::to_string(::getpid()));
  EXPECT_FALSE(Traces(session));

  // Another host's rTorrent cannot be checked from here; rTorrent itself
  // counts its lock as held.
  WriteFile(session + "/rtorrent.lock", "elsewhere.example:+4242\n");
  found = Traces(session);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pid, 4242);
  EXPECT_EQ(found->host, "elsewhere.example");

  WriteFile(session + "/rtorrent.lock", "not a lock");
  EXPECT_FALSE(Traces(session));
}

TEST(RunningClientTest, FindsDelugeByThePidFileBesideState) {
  TempDir tmp;
  const std::string state = tmp / "deluge/state";
  MakeDir(tmp / "deluge");
  MakeDir(state);
  Child client(StartNamed(tmp, "deluged"));
  WriteFile(tmp / "deluge/deluged.pid", std::to_string(client.pid()) + ";58846\n");
  const std::optional<RunningClient> found = Traces(state);
  ASSERT_TRUE(found);
  EXPECT_EQ(ClientName(found->client), "Deluge");
  EXPECT_EQ(found->pid, client.pid());
  EXPECT_EQ(found->trace, tmp / "deluge/deluged.pid");

  WriteFile(tmp / "deluge/deluged.pid", std::to_string(DeadPid()) + ";58846\n");
  EXPECT_FALSE(Traces(state));
}

// Holds a write lock on `path` in a child process, as qBittorrent does on its
// lock file while it runs.
pid_t HoldLock(const std::string& path) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const char done = (fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0) ? 'y' : 'n';
    if (::write(ready[1], &done, 1) != 1) _exit(1);
    ::pause();
    _exit(0);
  }
  ::close(ready[1]);
  char done = 'n';
  EXPECT_EQ(::read(ready[0], &done, 1), 1);
  EXPECT_EQ(done, 'y');
  ::close(ready[0]);
  return pid;
}

TEST(RunningClientTest, FindsQbittorrentByTheLockOnItsLockFile) {
  TempDir tmp;
  for (const char* dir : {"profile", "profile/qBittorrent", "profile/qBittorrent/config",
                          "profile/qBittorrent/data", "profile/qBittorrent/data/BT_backup"}) {
    MakeDir(tmp / dir);
  }
  const std::string lockfile = tmp / "profile/qBittorrent/config/lockfile";
  WriteFile(lockfile, "");
  // The file stays after qBittorrent exits: only a held lock counts.
  EXPECT_FALSE(Traces(tmp / "profile/qBittorrent/data/BT_backup"));

  Child client(HoldLock(lockfile));
  for (const char* dir : {"profile/qBittorrent/data/BT_backup", "profile/qBittorrent/data"}) {
    const std::optional<RunningClient> found = Traces(tmp / dir);
    ASSERT_TRUE(found) << dir;
    EXPECT_EQ(ClientName(found->client), "qBittorrent");
    EXPECT_EQ(found->pid, client.pid());
    EXPECT_EQ(found->trace, lockfile);
  }
}

TEST(RunningClientTest, SaysWhenALockOrPidFileOutlivedItsProcess) {
  TempDir tmp;
  MakeDir(tmp / "session");
  const std::string session = RealPath(tmp / "session");
  const pid_t dead = DeadPid();
  WriteFile(session + "/rtorrent.lock", ThisHost() + ":+" + std::to_string(dead));
  FolderCheck check = ClientWatch(test::Disk(), {}).Check(session);
  EXPECT_FALSE(check.running);
  EXPECT_EQ(check.notes,
            std::vector<std::string>{"stale lock: " + session + "/rtorrent.lock names process " +
                                     std::to_string(dead) + ", which is not running; going on"});
  WriteFile(session + "/rtorrent.lock", ThisHost() + ":+" + std::to_string(::getpid()));
  check = ClientWatch(test::Disk(), {}).Check(session);
  EXPECT_FALSE(check.running);
  EXPECT_EQ(check.notes,
            std::vector<std::string>{"stale lock: " + session + "/rtorrent.lock names process " +
                                     std::to_string(::getpid()) +
                                     ", which runs another program now; going on"});

  MakeDir(tmp / "deluge");
  MakeDir(tmp / "deluge/state");
  const std::string config = RealPath(tmp / "deluge");
  WriteFile(config + "/deluged.pid", std::to_string(dead) + ";58846\n");
  check = ClientWatch(test::Disk(), {}).Check(config + "/state");
  EXPECT_FALSE(check.running);
  EXPECT_EQ(check.notes,
            std::vector<std::string>{"stale pid file: " + config + "/deluged.pid names process " +
                                     std::to_string(dead) + ", which is not running; going on"});
}

// One process of a fake /proc tree: its command line and environment as
// NUL-separated lists, its working folder as a link. An environment of
// nothing stands for one that cannot be read.
void FakeProcess(const TempDir& tmp, const std::string& pid, const std::vector<std::string>& args,
                 const std::optional<std::vector<std::string>>& env) {
  const std::string dir = tmp / ("proc/" + pid);
  MakeDir(dir);
  std::string cmdline;
  for (const std::string& arg : args) cmdline += arg + '\0';
  WriteFile(dir + "/cmdline", cmdline);
  if (env) {
    std::string environ;
    for (const std::string& entry : *env) environ += entry + '\0';
    WriteFile(dir + "/environ", environ);
  } else {
    MakeDir(dir + "/environ");  // opens, but reads as no file even for root
  }
  EXPECT_EQ(::symlink(tmp.path().c_str(), (dir + "/cwd").c_str()), 0);
}

TEST(RunningClientTest, FindsClientProcessesByTheRealPathsOfTheirSessions) {
  TempDir tmp;
  for (const char* dir : {"proc", "home", "disk", "disk/share", "disk/share/qBittorrent",
                          "disk/share/qBittorrent/BT_backup", "xdg", "xdg/transmission-daemon",
                          "xdg/transmission-daemon/torrents", "plain", "plain2"}) {
    MakeDir(tmp / dir);
  }
  // ~/.local/share is a link to another disk.
  MakeDir(tmp / "home/.local");
  ASSERT_EQ(::symlink((tmp / "disk/share").c_str(), (tmp / "home/.local/share").c_str()), 0);
  FakeProcess(tmp, "101", {"/usr/bin/qbittorrent-nox", "--webui-port=8080"},
              std::vector<std::string>{"PATH=/bin", "HOME=" + (tmp / "home")});
  FakeProcess(tmp, "102", {"transmission-daemon", "-f"},
              std::vector<std::string>{"HOME=/nonexistent", "XDG_CONFIG_HOME=xdg"});
  FakeProcess(tmp, "103", {"qbittorrent-nox"}, std::nullopt);
  FakeProcess(tmp, "104", {"sleep", "60"}, std::vector<std::string>{});
  FakeProcess(tmp, "105", {}, std::vector<std::string>{});  // a kernel thread
  MakeDir(tmp / "proc/self");

  ClientWatch watch(test::Disk(), ScanClientProcesses(test::Disk(), tmp / "proc"));
  for (const std::string dir : {"disk/share/qBittorrent/BT_backup", "home/.local/share/qBittorrent",
                                "disk/share/qBittorrent/"}) {
    const FolderCheck check = watch.Check(tmp / dir);
    ASSERT_TRUE(check.running) << dir;
    EXPECT_EQ(ClientName(check.running->client), "qBittorrent");
    EXPECT_EQ(check.running->pid, 101);
    EXPECT_EQ(check.running->trace, "/usr/bin/qbittorrent-nox");
    EXPECT_TRUE(check.notes.empty());
  }
  // A relative XDG folder, against the process's working folder.
  const FolderCheck check = watch.Check(tmp / "xdg/transmission-daemon/torrents");
  ASSERT_TRUE(check.running);
  EXPECT_EQ(ClientName(check.running->client), "Transmission");
  EXPECT_EQ(check.running->pid, 102);

  // The process whose environment is out of sight is told of once, for a
  // folder of its user.
  const struct passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  const FolderCheck plain = watch.Check(tmp / "plain");
  EXPECT_FALSE(plain.running);
  EXPECT_EQ(plain.notes, std::vector<std::string>{
                             "cannot read the environment of qBittorrent process 103: its session "
                             "folders are taken from the home of its user, " +
                             std::string(user->pw_dir) + "; going on"});
  EXPECT_TRUE(watch.Check(tmp / "plain2").notes.empty());
}

TEST(RunningClientTest, NothingForAPlainOrMissingFolder) {
  TempDir tmp;
  EXPECT_FALSE(Traces(tmp.path()));
  EXPECT_FALSE(Traces(tmp / "missing"));
  EXPECT_FALSE(Traces(""));
  // A FIFO where a trace would be is never waited on.
  ASSERT_EQ(::mkfifo((tmp / "rtorrent.lock").c_str(), 0600), 0);
  EXPECT_FALSE(Traces(tmp.path()));
}

}  // namespace
}  // namespace zarvel::running_client_test
