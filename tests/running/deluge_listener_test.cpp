/*
 * Checks how a port someone listens on is traced back to the deluged processes behind it, first
 * with single strings and then with a whole made-up process tree. A socket table line yields a
 * port, uid and inode, an fd link yields an inode, and a pid file yields a port; MatchListeners
 * joins these, and FindDelugeListeners gathers them from files. A process seen to hold the
 * socket's inode is the answer; without one, daemons of the same user whose open files cannot be
 * listed are reported as weaker matches.
 */
#include "running/deluge_listener.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/disk.h"
#include "support/temp_dir.h"

// A namespace of the file's own: a unity build compiles it beside files
// whose helpers have the same names.
namespace zarvel::deluge_listener_test {
namespace {

// The address of a /proc/net/tcp{,6} line for `bytes` (4 or 16, in network
// order): each 32-bit word as it lies in memory, printed in hex, as the
// kernel prints it on this machine.
std::string ProcAddress(const std::vector<unsigned char>& bytes, int port) {
  // On a little-endian machine {127, 0, 0, 1} with port 58846 gives 0100007F:E5DE: the address
  // word comes out byte-swapped, the port as a plain number in hex.
  std::string text;
  // The length must be a multiple of four: memcpy takes a whole word each round and would read
  // past the end of a shorter rest.
  for (size_t word = 0; word < bytes.size(); word += 4) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + word, sizeof value);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", value);
    text += hex;
  }
  // A colon, four digits and the NUL, which is room for ports up to 65535.
  char hex_port[6];
  std::snprintf(hex_port, sizeof hex_port, ":%04X", port);
  return text + hex_port;
}

// A line of /proc/net/tcp{,6} as the kernel writes it.
std::string ProcLine(const std::string& local, const char* state, uid_t uid, uint64_t inode) {
  // Split at spaces, the uid is the eighth field and the inode the tenth; the queue sizes and the
  // timer are pairs joined by a colon and count as one field each. Dropping a column here would
  // move both numbers out of place.
  return "   0: " + local + " 00000000:0000 " + state +
         " 00000000:00000000 00:00000000 00000000  " + std::to_string(uid) + "        0 " +
         std::to_string(inode) + " 1 0000000000000000 100 0 0 10 0";
}

const std::vector<unsigned char> kLoopback4 = {127, 0, 0, 1};
const std::vector<unsigned char> kAny4 = {0, 0, 0, 0};
const std::vector<unsigned char> kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
// Parentheses matter: they ask for sixteen zero bytes, while braces would make a vector of the two
// bytes 16 and 0.
const std::vector<unsigned char> kAny6(16, 0);

TEST(DelugeListenerTest, ReadsTheListeningSocketsALocalConnectionReaches) {
  struct Case {
    const char* name;
    std::string line;
    bool found;
  };
  // An IPv4 address in IPv6 form: ten zero bytes, two of 0xff, then the four IPv4 bytes. Only
  // those last four tell this loopback address from the LAN one below.
  const std::vector<unsigned char> mapped = {0, 0, 0,    0,    0,   0, 0, 0,
                                             0, 0, 0xff, 0xff, 127, 0, 0, 1};
  const std::vector<unsigned char> lan4 = {192, 168, 1, 5};
  const std::vector<unsigned char> lan6 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::vector<unsigned char> mapped_lan = {0, 0, 0,    0,    0,  0, 0, 0,
                                                 0, 0, 0xff, 0xff, 10, 0, 0, 1};
  // State 0A is a listening socket and 01 an established connection. The rows marked true share
  // port 58846, uid 107 and inode 9001, which the loop compares as constants, so a new true row
  // must use them too. Most of the malformed rows spoil one field of a good line, so that the
  // field named is the reason for the refusal.
  const std::vector<Case> cases = {
      {"127.0.0.1", ProcLine(ProcAddress(kLoopback4, 58846), "0A", 107, 9001), true},
      {"another loopback address", ProcLine(ProcAddress({127, 0, 1, 1}, 58846), "0A", 107, 9001),
       true},
      {"0.0.0.0", ProcLine(ProcAddress(kAny4, 58846), "0A", 107, 9001), true},
      {"::1", ProcLine(ProcAddress(kLoopback6, 58846), "0A", 107, 9001), true},
      {"::", ProcLine(ProcAddress(kAny6, 58846), "0A", 107, 9001), true},
      {"::ffff:127.0.0.1", ProcLine(ProcAddress(mapped, 58846), "0A", 107, 9001), true},
      {"a LAN address", ProcLine(ProcAddress(lan4, 58846), "0A", 107, 9001), false},
      {"a link-local address", ProcLine(ProcAddress(lan6, 58846), "0A", 107, 9001), false},
      {"a mapped LAN address", ProcLine(ProcAddress(mapped_lan, 58846), "0A", 107, 9001), false},
      {"a connection, not a listener", ProcLine(ProcAddress(kLoopback4, 58846), "01", 107, 9001),
       false},
      {"the header",
       "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
       "inode",
       false},
      {"no inode", ProcLine(ProcAddress(kLoopback4, 58846), "0A", 107, 0), false},
      {"a port of three digits", ProcLine("0100007F:E5E", "0A", 107, 9001), false},
      {"an address of 5 bytes", ProcLine("0100007F00:E5DE", "0A", 107, 9001), false},
      {"not hex", ProcLine("0100007G:E5DE", "0A", 107, 9001), false},
      {"a uid that is no number", "   0: 0100007F:E5DE 00000000:0000 0A 0:0 00:0 0 x 0 9001",
       false},
      {"cut short", "   0: 0100007F:E5DE 00000000:0000 0A", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ListeningSocket> socket = ReadListeningSocket(c.line);
    // This has to be an ASSERT: the lines below read through the optional, which must not happen
    // when it is empty.
    ASSERT_EQ(socket.has_value(), c.found);
    if (!c.found) continue;
    EXPECT_EQ(socket->port, 58846);
    EXPECT_EQ(socket->uid, 107U);
    EXPECT_EQ(socket->inode, 9001U);
  }
}

TEST(DelugeListenerTest, ReadsSocketLinksAndPidFiles) {
  // Only the exact form with a closed bracket and nothing but digits inside counts; the rows below
  // break one part of it each or name another kind of file.
  EXPECT_EQ(SocketInodeOf("socket:[123456]"), 123456U);
  for (const char* other : {"pipe:[123456]", "socket:[]", "socket:[12a]", "socket:[1", "/dev/null",
                            "anon_inode:[eventpoll]"}) {
    EXPECT_FALSE(SocketInodeOf(other).has_value()) << other;
  }
  // The second argument is the pid of the process being asked about. The port is taken only if the
  // file names that same pid, and the newline at the end is optional.
  EXPECT_EQ(PidFilePort("812;58846\n", 812), 58846);
  EXPECT_EQ(PidFilePort("812;58846", 812), 58846);
  EXPECT_FALSE(PidFilePort("812;58846\n", 813).has_value());  // another daemon's, or stale
  // 70000 is a well-formed number but above 65535, the highest port there is.
  for (const char* other : {"812\n", "812;\n", "812;x\n", "812;70000\n", "812;-1\n", ""}) {
    EXPECT_FALSE(PidFilePort(other, 812).has_value()) << other;
  }
}

TEST(DelugeListenerTest, MatchesTheDaemonsThatListen) {
  // The two sockets differ only in their inode, like one daemon that listens on both IPv4 and
  // IPv6.
  const ListeningSocket v4{58846, 107, 9001};
  const ListeningSocket v6{58846, 107, 9002};
  using Sockets = std::optional<std::vector<uint64_t>>;
  // The fourth value is the list of socket inodes the process holds, the fifth the port from its
  // pid file. An empty optional in fourth place means the list could not be read, which is not the
  // same as holding no sockets.
  const DelugeProcess holder{812, 107, "/srv/a", Sockets({5, 9001, 9002}), std::nullopt};
  const DelugeProcess other{813, 107, "/srv/b", Sockets({6, 7}), std::nullopt};
  const DelugeProcess hidden{814, 107, "/srv/c", std::nullopt, std::nullopt};
  const DelugeProcess hidden_elsewhere{815, 107, "/srv/d", std::nullopt, 58847};
  const DelugeProcess hidden_here{816, 107, "/srv/e", std::nullopt, 58846};
  const DelugeProcess hidden_of_another{817, 1000, "/srv/f", std::nullopt, std::nullopt};
  struct Case {
    const char* name;
    std::vector<ListeningSocket> sockets;
    std::vector<DelugeProcess> processes;
    std::vector<std::pair<pid_t, bool>> expected;  // pid, by its socket
  };
  // In the second row nobody is seen to hold inode 9001. 813 is ruled out by its readable list,
  // 815 by port 58847 and 817 by uid 1000; 814, with no known port, and 816, with the right one,
  // remain, both marked false. In the first row 814 is left out because 812 holds both sockets.
  const std::vector<Case> cases = {
      {"the holder of both sockets, once", {v4, v6}, {other, holder, hidden}, {{812, true}}},
      {"a socket no process is seen to hold: the user's hidden daemons but the one of another port",
       {v4},
       {other, hidden, hidden_elsewhere, hidden_here, hidden_of_another},
       {{814, false}, {816, false}}},
      {"no deluged holds it", {v4}, {other, hidden_of_another}, {}},
      {"no socket on the port", {}, {holder, hidden}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<DelugeListener> found = MatchListeners(58846, c.sockets, c.processes);
    std::vector<std::pair<pid_t, bool>> got;
    got.reserve(found.size());
    // The vectors are compared in order, so the order of the matches is checked as well.
    for (const DelugeListener& listener : found) got.emplace_back(listener.pid, listener.by_socket);
    EXPECT_EQ(got, c.expected);
  }
}

// One deluged of a fake /proc tree: its command line, and its fd folder as
// links, or as a file that no one may list when `fds` is nothing.
void FakeDeluged(const test::TempDir& tmp, int pid, const std::vector<std::string>& args,
                 const std::optional<std::vector<std::string>>& fds) {
  const std::string dir = tmp / ("proc/" + std::to_string(pid));
  test::MakeDir(dir);
  std::string cmdline;
  // The NUL must be added as a char: a "\0" literal would be taken as an empty string and the
  // arguments would run together.
  for (const std::string& arg : args) cmdline += arg + '\0';
  test::WriteFile(dir + "/cmdline", cmdline);
  // Every fake daemon gets the same HOME, from which the default profile of one started without a
  // config option follows.
  test::WriteFile(dir + "/environ", "HOME=" + (tmp / "home") + '\0');
  if (!fds) {
    // Listing a regular file as a folder fails for root too, so the test does not depend on who
    // runs it.
    test::WriteFile(dir + "/fd", "");
    return;
  }
  test::MakeDir(dir + "/fd");
  // A symlink's target need not exist, so text such as socket:[9001] can stand in it just as in
  // the real /proc. The link's name is the descriptor number.
  for (size_t i = 0; i < fds->size(); ++i)
    EXPECT_EQ(::symlink((*fds)[i].c_str(), (dir + "/fd/" + std::to_string(i)).c_str()), 0);
}

TEST(DelugeListenerTest, FindsTheProfileOfTheDeluged) {
  test::TempDir tmp;
  test::MakeDir(tmp / "proc");
  test::MakeDir(tmp / "proc/net");
  test::MakeDir(tmp / "srv");
  test::MakeDir(tmp / "home");
  // The fake folders belong to the user who runs the test and FakeDeluged writes no uid, so the
  // socket lines carry this user's uid to fit them.
  const uid_t me = ::getuid();
  test::WriteFile(tmp / "proc/net/tcp",
                  "  sl  local_address rem_address   st\n" +
                      ProcLine(ProcAddress(kLoopback4, 58846), "0A", me, 9001) + "\n" +
                      ProcLine(ProcAddress(kLoopback4, 58846), "01", me, 9003) + "\n" +
                      ProcLine(ProcAddress(kAny4, 58900), "0A", me, 9004) + "\n");
  test::WriteFile(tmp / "proc/net/tcp6",
                  ProcLine(ProcAddress(kAny6, 58846), "0A", me, 9002) + "\n");
  // The service, run as Debian runs it; a daemon of the default profile that
  // listens elsewhere; one whose open files are out of sight, whose pid file
  // names another port.
  FakeDeluged(tmp, 300,
              {"/usr/bin/python3", "/usr/bin/deluged", "-d", "-c", tmp / "srv", "-l", "log"},
              std::vector<std::string>{"/dev/null", "socket:[9002]", "socket:[9001]"});
  // No config option here: the profile expected below is .config/deluge under HOME, a folder that
  // is never created.
  FakeDeluged(tmp, 301, {"deluged"}, std::vector<std::string>{"socket:[9004]"});
  FakeDeluged(tmp, 302, {"deluged", "--config=" + (tmp / "home")}, std::nullopt);
  // The file lies in the folder 302 was given with --config, and its pid has to be 302 to be
  // believed.
  test::WriteFile(tmp / "home/deluged.pid", "302;58900\n");

  ListenerSearch search = FindDelugeListeners(test::Disk(), 58846, tmp / "proc");
  EXPECT_TRUE(search.port_listened);
  ASSERT_EQ(search.listeners.size(), 1U);
  EXPECT_EQ(search.listeners[0].pid, 300);
  EXPECT_EQ(search.listeners[0].profile, tmp / "srv");
  EXPECT_TRUE(search.listeners[0].by_socket);

  // 301 holds inode 9004, so 302 stays out although its pid file names this very port.
  search = FindDelugeListeners(test::Disk(), 58900, tmp / "proc");
  ASSERT_EQ(search.listeners.size(), 1U);
  EXPECT_EQ(search.listeners[0].pid, 301);
  EXPECT_EQ(search.listeners[0].profile, tmp / "home/.config/deluge");

  // Only 302's pid file keeps it from taking port 58846's unheld socket.
  test::WriteFile(tmp / "proc/net/tcp6",
                  ProcLine(ProcAddress(kAny6, 58846), "0A", me, 9005) + "\n");
  // Inode 9005 is in no readable fd folder, while 9001 in the IPv4 table is still held by 300. So
  // 300 comes first by its socket, and 302 second on the word of its pid file.
  test::WriteFile(tmp / "home/deluged.pid", "302;58846\n");
  search = FindDelugeListeners(test::Disk(), 58846, tmp / "proc");
  ASSERT_EQ(search.listeners.size(), 2U);
  EXPECT_EQ(search.listeners[1].pid, 302);
  EXPECT_FALSE(search.listeners[1].by_socket);

  // Neither table has a line for this port, which is told apart from a port that is listened on by
  // something other than deluged.
  search = FindDelugeListeners(test::Disk(), 58999, tmp / "proc");
  EXPECT_FALSE(search.port_listened);
  EXPECT_TRUE(search.listeners.empty());
}

}  // namespace
}  // namespace zarvel::deluge_listener_test
