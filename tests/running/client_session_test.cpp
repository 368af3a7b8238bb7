/*
 * Checks how a running process is turned into the torrent client it is and the session folders it
 * writes. Tables of cases, one builder for each client and one for programs that are not clients,
 * give a command line, an environment and a few invented files; one test feeds them to
 * DeriveClientSession and compares client and folders. No real process or disk is touched, since
 * the derivation reads configuration through callbacks onto an in-memory map. The remaining tests
 * check the reported program name and the two configuration parsers directly.
 */
#include "running/client_session.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A namespace of the file's own: a unity build compiles it beside files
// whose helpers have the same names.
namespace zarvel::client_session_test {
namespace {

// A file system of a few configuration files and folders.
struct FakeFiles {
  // Full path to file content. Paths must match exactly what the derivation asks for, as nothing
  // here normalises slashes or resolves relative names.
  std::map<std::string, std::string> files;
  std::set<std::string> dirs;

  // Both callbacks capture this, so the FakeFiles must outlive the ConfigLook. A temporary
  // FakeFiles works only while the lookup is used up within the same full expression, as in the
  // program name test.
  ConfigLook Look() const {
    return ConfigLook{
        [this](const std::string& path) -> std::optional<std::string> {
          const auto found = files.find(path);
          // A folder listed in dirs has no content, so reading it gives nothing although the
          // existence callback answers true for it.
          if (found == files.end()) return std::nullopt;
          return found->second;
        },
        [this](const std::string& path) { return files.contains(path) || dirs.contains(path); },
    };
  }
};

// One process and what must be derived from it. The rows fill the fields by position, so a new
// field or a changed order affects each table.
struct Case {
  // Printed when a check fails, and also compared in the test loop to decide which case gets an
  // executable path.
  std::string what;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  FakeFiles fs;
  std::optional<std::string> client;  // nothing: not a client that writes a session
  // Compared as a vector, so order counts. It may be empty while client is set: the client is
  // known but its session folder is not.
  std::vector<std::string> folders;
};

const std::map<std::string, std::string> kHome = {{"HOME", "/home/u"}};

// Works on a copy, so kHome stays as it is for the other cases. An empty value still sets the
// variable, which differs from leaving it out.
std::map<std::string, std::string> HomeAnd(const std::string& key, const std::string& value) {
  std::map<std::string, std::string> env = kHome;
  env[key] = value;
  return env;
}

std::vector<Case> QbittorrentCases() {
  // The folders expected when nothing redirects the client. Cases whose option or variable must
  // have no effect reuse them, so a wrongly honoured setting shows up as a different path.
  const std::vector<std::string> data = {"/home/u/.local/share/qBittorrent",
                                         "/home/u/.local/share/qBittorrent/BT_backup"};
  // Relative values resolve against the working directory the test sets, /work: --profile='rel'
  // loses its quotes and becomes /work/rel, and --configuration=seed adds a suffix, giving
  // /work/rel/qBittorrent_seed/data. The QBT_ case mixes sources: the profile comes from the
  // command line, while the configuration x, absent there, still comes from the environment.
  return {
      {"default", {"qbittorrent-nox"}, kHome, {}, "qBittorrent", data},
      {"GUI", {"/usr/bin/qbittorrent"}, kHome, {}, "qBittorrent", data},
      {"XDG_DATA_HOME",
       {"qbittorrent-nox"},
       HomeAnd("XDG_DATA_HOME", "/srv/xdg/"),
       {},
       "qBittorrent",
       {"/srv/xdg/qBittorrent", "/srv/xdg/qBittorrent/BT_backup"}},
      {"XDG_CONFIG_HOME does not move the data",
       {"qbittorrent-nox"},
       HomeAnd("XDG_CONFIG_HOME", "/srv/conf"),
       {},
       "qBittorrent",
       data},
      {"empty XDG_DATA_HOME",
       {"qbittorrent-nox"},
       HomeAnd("XDG_DATA_HOME", ""),
       {},
       "qBittorrent",
       data},
      {"--profile",
       {"qbittorrent-nox", "-d", "--profile=/p"},
       kHome,
       {},
       "qBittorrent",
       {"/p/qBittorrent/data", "/p/qBittorrent/data/BT_backup"}},
      {"relative quoted --profile and --configuration",
       {"qbittorrent-nox", "--profile='rel'", "--configuration=seed"},
       kHome,
       {},
       "qBittorrent",
       {"/work/rel/qBittorrent_seed/data", "/work/rel/qBittorrent_seed/data/BT_backup"}},
      {"QBT_ variables, the command line wins",
       {"qbittorrent-nox", "--profile=/cli"},
       {{"HOME", "/home/u"}, {"QBT_PROFILE", "/env"}, {"QBT_CONFIGURATION", "x"}},
       {},
       "qBittorrent",
       {"/cli/qBittorrent_x/data", "/cli/qBittorrent_x/data/BT_backup"}},
      {"a value with a second '=' stops qBittorrent; it is not taken",
       {"qbittorrent-nox", "--profile=/a=b"},
       kHome,
       {},
       "qBittorrent",
       data},
      {"legacy data folder, only when the new one is missing",
       {"qbittorrent-nox"},
       kHome,
       {{}, {"/home/u/.local/share/data/qBittorrent"}},
       "qBittorrent",
       {"/home/u/.local/share/data/qBittorrent",
        "/home/u/.local/share/data/qBittorrent/BT_backup"}},
      {"legacy data folder beside the new one",
       {"qbittorrent-nox"},
       kHome,
       {{}, {"/home/u/.local/share/data/qBittorrent", "/home/u/.local/share/qBittorrent"}},
       "qBittorrent",
       data},
      {"portable profile beside the program",
       {"./qbittorrent"},
       kHome,
       {{}, {"/opt/qbt/profile"}},
       "qBittorrent",
       {"/opt/qbt/profile/qBittorrent/data", "/opt/qbt/profile/qBittorrent/data/BT_backup"}},
  };
}

std::vector<Case> TransmissionCases() {
  // Builds the expected pair for a configuration folder, torrents before resume. The folder is
  // passed without a trailing slash, so the -g/c/ case also checks that the slash is dropped.
  auto in = [](const std::string& dir) -> std::vector<std::string> {
    return {dir + "/torrents", dir + "/resume"};
  };
  // The cases pin an order of sources: -g beats TRANSMISSION_HOME, XDG_CONFIG_HOME beats HOME, and
  // the owner's home serves when HOME is unset. With a repeated option the daemon keeps the first
  // and the Qt client the last, so the two cannot share one rule.
  return {
      {"daemon",
       {"transmission-daemon", "-f"},
       kHome,
       {},
       "Transmission",
       in("/home/u/.config/transmission-daemon")},
      {"GTK", {"transmission-gtk"}, kHome, {}, "Transmission", in("/home/u/.config/transmission")},
      {"Qt", {"transmission-qt"}, kHome, {}, "Transmission", in("/home/u/.config/transmission")},
      {"-g", {"transmission-daemon", "-f", "-g", "/c"}, kHome, {}, "Transmission", in("/c")},
      {"-gDIR", {"transmission-daemon", "-g/c/"}, kHome, {}, "Transmission", in("/c")},
      {"--config-dir=",
       {"transmission-daemon", "--config-dir=c"},
       kHome,
       {},
       "Transmission",
       in("/work/c")},
      {"the daemon takes the first -g",
       {"transmission-daemon", "-g", "/a", "-g", "/b"},
       kHome,
       {},
       "Transmission",
       in("/a")},
      {"the Qt client the last",
       {"transmission-qt", "-g", "/a", "--config-dir", "/b"},
       kHome,
       {},
       "Transmission",
       in("/b")},
      {"TRANSMISSION_HOME",
       {"transmission-daemon"},
       HomeAnd("TRANSMISSION_HOME", "/th"),
       {},
       "Transmission",
       in("/th")},
      {"XDG_CONFIG_HOME",
       {"transmission-daemon"},
       HomeAnd("XDG_CONFIG_HOME", "/x"),
       {},
       "Transmission",
       in("/x/transmission-daemon")},
      {"-g before TRANSMISSION_HOME",
       {"transmission-daemon", "-g", "/c"},
       HomeAnd("TRANSMISSION_HOME", "/th"),
       {},
       "Transmission",
       in("/c")},
      {"no HOME: the user's home",
       {"transmission-daemon"},
       {},
       {},
       "Transmission",
       in("/var/lib/u/.config/transmission-daemon")},
  };
}

std::vector<Case> DelugeCases() {
  // Two JSON objects back to back, a header and then the settings. Here the value ends at a comma,
  // in the next string at the closing brace.
  const std::string off = R"({"file": 1, "format": 1}{"standalone": false, "x": 1})";
  const std::string on = R"({"file": 1, "format": 1}{"standalone": true})";
  // A GTK client writes a session itself only when standalone; with the setting false it yields no
  // client at all, as do the console and web interfaces. A missing configuration file counts as
  // standalone. An interface named on the command line beats default_ui.
  return {
      {"daemon, a script",
       {"/usr/bin/python3", "/usr/bin/deluged", "-d"},
       kHome,
       {},
       "Deluge",
       {"/home/u/.config/deluge/state"}},
      {"interpreter options",
       {"python3", "-E", "/usr/bin/deluged", "-c", "/dc"},
       kHome,
       {},
       "Deluge",
       {"/dc/state"}},
      {"--config= and XDG",
       {"deluged", "--config=/dc"},
       HomeAnd("XDG_CONFIG_HOME", "/x"),
       {},
       "Deluge",
       {"/dc/state"}},
      {"XDG_CONFIG_HOME",
       {"deluged"},
       HomeAnd("XDG_CONFIG_HOME", "/x"),
       {},
       "Deluge",
       {"/x/deluge/state"}},
      {"relative -cDIR", {"deluged", "-cconf"}, kHome, {}, "Deluge", {"/work/conf/state"}},
      {"GTK client, standalone by default",
       {"deluge-gtk"},
       kHome,
       {},
       "Deluge",
       {"/home/u/.config/deluge/state"}},
      {"GTK client, standalone",
       {"deluge"},
       kHome,
       {{{"/home/u/.config/deluge/gtk3ui.conf", on}}, {}},
       "Deluge",
       {"/home/u/.config/deluge/state"}},
      {"GTK client of a daemon",
       {"deluge-gtk", "-c", "/dc"},
       kHome,
       {{{"/dc/gtk3ui.conf", off}}, {}},
       std::nullopt,
       {}},
      {"GTK client of a daemon, Deluge 1.3",
       {"deluge-gtk"},
       kHome,
       {{{"/home/u/.config/deluge/gtkui.conf", R"({"file": 1}{"classic_mode": false})"}}, {}},
       std::nullopt,
       {}},
      {"console UI", {"deluge", "console"}, kHome, {}, std::nullopt, {}},
      {"web UI by default",
       {"deluge"},
       kHome,
       {{{"/home/u/.config/deluge/ui.conf", R"({"file": 1}{"default_ui": "web"})"}}, {}},
       std::nullopt,
       {}},
      {"gtk asked for over a web default",
       {"deluge", "gtk"},
       kHome,
       {{{"/home/u/.config/deluge/ui.conf", R"({"file": 1}{"default_ui": "web"})"}}, {}},
       "Deluge",
       {"/home/u/.config/deluge/state"}},
  };
}

std::vector<Case> RtorrentCases() {
  const std::string rc = "/home/u/.rtorrent.rc";
  // In the -d case, -d takes -s/x as its own value, so only the later -s/s names a session. An -o
  // value is split at commas, giving /o from its second command. A session set by a command in the
  // rc file leaves the folders empty instead of falling back to the /s from -s, which the rc file
  // has overridden.
  return {
      {"no session", {"rtorrent"}, kHome, {}, "rTorrent", {}},
      {"~/.rtorrent.rc",
       {"rtorrent"},
       kHome,
       {{{rc, "# s\nsession.path.set = ~/.session/\n"}}, {}},
       "rTorrent",
       {"/home/u/.session"}},
      {"XDG rc first",
       {"rtorrent"},
       HomeAnd("XDG_CONFIG_HOME", "/x"),
       {{{rc, "session = /old\n"}, {"/x/rtorrent/rtorrent.rc", "session = /new\n"}}, {}},
       "rTorrent",
       {"/new"}},
      {"relative XDG is not used",
       {"rtorrent"},
       HomeAnd("XDG_CONFIG_HOME", "x"),
       {{{rc, "session = /old\n"}, {"/work/x/rtorrent/rtorrent.rc", "session = /new\n"}}, {}},
       "rTorrent",
       {"/old"}},
      {"~/.config/rtorrent/rtorrent.rc",
       {"rtorrent"},
       kHome,
       {{{rc, "session = /old\n"}, {"/home/u/.config/rtorrent/rtorrent.rc", "session = s\n"}}, {}},
       "rTorrent",
       {"/work/s"}},
      {"-s", {"rtorrent", "-s", "/s"}, kHome, {}, "rTorrent", {"/s"}},
      {"-sDIR after -d DIR", {"rtorrent", "-d", "-s/x", "-s/s"}, kHome, {}, "rTorrent", {"/s"}},
      {"-o list",
       {"rtorrent", "-o", "network.port_range.set=1-2,session.path.set=/o"},
       kHome,
       {},
       "rTorrent",
       {"/o"}},
      {"-O command",
       {"rtorrent", "-O", "session.path.set = /big"},
       kHome,
       {},
       "rTorrent",
       {"/big"}},
      {"the rc file is read after the command line",
       {"rtorrent", "-s", "/s"},
       kHome,
       {{{rc, "session.path.set = /rc\n"}}, {}},
       "rTorrent",
       {"/rc"}},
      {"-n skips the rc file",
       {"rtorrent", "-n", "-s", "/s"},
       kHome,
       {{{rc, "session.path.set = /rc\n"}}, {}},
       "rTorrent",
       {"/s"}},
      {"a session set by a command is not known",
       {"rtorrent", "-s", "/s"},
       kHome,
       {{{rc, "session.path.set = (cat,(cfg.session))\n"}}, {}},
       "rTorrent",
       {}},
  };
}

std::vector<Case> OtherCases() {
  // A client's name must be the program itself or the script Python runs: in the script.py case
  // deluged is merely an argument to another script. With no arguments and no executable path
  // there is nothing to recognise.
  return {
      {"another program", {"sleep", "60"}, kHome, {}, std::nullopt, {}},
      {"a name that only starts like a client", {"rtorrent-helper"}, kHome, {}, std::nullopt, {}},
      {"a client's name as an argument", {"vim", "/usr/bin/deluged"}, kHome, {}, std::nullopt, {}},
      {"Python running something else",
       {"python3", "script.py", "deluged"},
       kHome,
       {},
       std::nullopt,
       {}},
      {"an empty command line", {}, kHome, {}, std::nullopt, {}},
  };
}

TEST(ClientSessionTest, DerivesSessionFoldersAsEachClientDoes) {
  for (const auto& cases :
       {QbittorrentCases(), TransmissionCases(), DelugeCases(), RtorrentCases(), OtherCases()}) {
    for (const Case& c : cases) {
      ProcessView process;
      process.args = c.args;
      process.env = c.env;
      process.cwd = "/work";
      // Only this case depends on the executable's folder: /opt/qbt/qbittorrent leads to
      // /opt/qbt/profile. The match is on the description, so rewording the case means changing it
      // here too.
      process.exe = c.what == "portable profile beside the program" ? "/opt/qbt/qbittorrent" : "";
      // Differs from the HOME in kHome, so the expected path shows which of the two was used.
      process.owner_home = "/var/lib/u";
      const std::optional<ClientSession> found = DeriveClientSession(process, c.fs.Look());
      // Must be an ASSERT: the lines below dereference both optionals. A mismatch ends the whole
      // test, so later cases do not run.
      ASSERT_EQ(found.has_value(), c.client.has_value()) << c.what;
      if (!found) continue;
      EXPECT_EQ(ClientName(found->client), *c.client) << c.what;
      EXPECT_EQ(found->folders, c.folders) << c.what;
    }
  }
}

TEST(ClientSessionTest, NamesTheProgramAsTheCommandLineDoes) {
  // Positional, in the order args, env, cwd, exe, owner_home.
  ProcessView script{{"/usr/bin/python3", "/usr/bin/deluged", "-d"}, kHome, "/", "", ""};
  std::optional<ClientSession> found = DeriveClientSession(script, FakeFiles{}.Look());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->program, "/usr/bin/deluged");
  // A command line that hides the program: its file tells.
  ProcessView renamed{{"qbt-renamed"}, kHome, "/", "/usr/bin/qbittorrent-nox", ""};
  found = DeriveClientSession(renamed, FakeFiles{}.Look());
  ASSERT_TRUE(found);
  EXPECT_EQ(ClientName(found->client), "qBittorrent");
  // The executable path identified the client, yet the reported program is still the first
  // argument.
  EXPECT_EQ(found->program, "qbt-renamed");
}

TEST(ClientSessionTest, ReadsRtorrentSessionLines) {
  // An empty string means the session was set to nothing, while nullopt means no line set it. The
  // last assignment wins, so /a followed by /b gives /b. Names that merely begin with session, or
  // mention it in a value, must not match.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"session.path.set = /a\n", "/a"},
      {"  session=/a  \r\n", "/a"},
      {"session.path.set = \"/a b\"", "/a b"},
      {"session = /a\nsession.path.set = /b\n", "/b"},
      {"session.path.set =\n", ""},
      {"#session = /a\n", std::nullopt},
      {"session.use_lock.set = yes\ndirectory.default.set = /d\n", std::nullopt},
      {"method.insert = cfg.session, private|const|string, /x\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(ParseRtorrentSession(text), value) << text;
}

TEST(ClientSessionTest, ReadsDelugeSettings) {
  // One value has a space after its colon and the other has none; both must be found in the second
  // object, past the header.
  const std::string conf =
      "{\n  \"file\": 1,\n  \"format\": 1\n}{\n  \"default_ui\": \"gtk\",\n"
      "  \"standalone\":false\n}";
  // Values come back as text: a bare word as written, a string without its quotes.
  EXPECT_EQ(DelugeSetting(conf, "standalone"), "false");
  EXPECT_EQ(DelugeSetting(conf, "default_ui"), "gtk");
  EXPECT_EQ(DelugeSetting(conf, "missing"), std::nullopt);
  // Input cut off after the key, or inside a string as below, gives nothing, so a half-read gt is
  // not returned as a value.
  EXPECT_EQ(DelugeSetting("{\"standalone\"", "standalone"), std::nullopt);
  EXPECT_EQ(DelugeSetting("{\"default_ui\": \"gt", "default_ui"), std::nullopt);
}

}  // namespace
}  // namespace zarvel::client_session_test
