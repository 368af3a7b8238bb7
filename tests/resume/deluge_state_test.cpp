// Deluge's torrents.state: pickles made by Python at protocols 0 to 2 are
// moved, loaded back by Python and compared with the same move done on the
// loaded objects; hand-made pickles cover the byte string opcodes that only
// Python 2 writes.
#include "resume/deluge_state.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "e2e/harness.h"

namespace zarvel {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using namespace std::string_literals;

// make DIR: pickles a session shaped like Deluge's at protocols 0 to 2, into
// DIR/before0 to DIR/before2.
// check OLD_FORM [NEW_URL BEFORE AFTER]...: loads each pair of pickles and
// tells whether AFTER is BEFORE with every matching text replaced.
// (Python starts slowly: two runs do the whole test.)
constexpr const char* kScript = R"PY(
import pickle, sys

class TorrentState:
    def __init__(self, torrent_id, trackers, comment):
        self.torrent_id = torrent_id
        self.trackers = trackers
        self.comment = comment

class TorrentManagerState:
    def __init__(self):
        self.torrents = []

def form(text):
    data = text.encode('utf-8', 'surrogatepass')
    if b'https://' in data: return data[8:]
    if b'http://' in data: return data[7:]
    return data

def moved(value, old_form, new_url):
    if isinstance(value, str):
        return new_url if form(value) == old_form else value
    if isinstance(value, list):
        return [moved(v, old_form, new_url) for v in value]
    if isinstance(value, tuple):
        return tuple(moved(v, old_form, new_url) for v in value)
    if isinstance(value, dict):
        return {moved(k, old_form, new_url): moved(v, old_form, new_url) for k, v in value.items()}
    if hasattr(value, '__dict__'):
        return (type(value).__name__, moved(vars(value), old_form, new_url))
    return value

def plain(value):
    return moved(value, None, None)

if sys.argv[1] == 'make':
    old = 'http://t.example/a'
    state = TorrentManagerState()
    state.torrents.append(TorrentState('1' * 40, [{'url': old, 'tier': 0},
        {'url': 'udp://other.example:80/announce', 'tier': 1}], old))
    state.torrents.append(TorrentState('2' * 40, [{'url': 'https://t.example/a', 'tier': 0},
        {'url': 'http://t.example/a', 'tier': 1}], ''))
    state.torrents.append(TorrentState('3' * 40, [], 'no trackers'))
    state.torrents.append(TorrentState('4' * 40, [{'url': 'http://other.example/\\u0041\n\r\x1a\0\u00e9\u4e2d\U0001F600' + 'x' * 300, 'tier': 0}], 'http://t.example/a/b'))
    for protocol in range(3):
        with open(sys.argv[2] + '/before' + str(protocol), 'wb') as f:
            pickle.dump(state, f, protocol=protocol)
else:
    old_form, status = sys.argv[2].encode(), 0
    for at in range(3, len(sys.argv), 3):
        new_url = sys.argv[at].encode('utf-8', 'surrogateescape').decode('utf-8')
        with open(sys.argv[at + 1], 'rb') as f: before = pickle.load(f)
        with open(sys.argv[at + 2], 'rb') as f: after = pickle.load(f)
        if moved(before, old_form, new_url) != plain(after):
            print(sys.argv[at + 2], 'holds', plain(after))
            print('wanted:', moved(before, old_form, new_url))
            status = 1
    sys.exit(status)
)PY";

std::string Quote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

int RunPython(const TempDir& dir, const std::string& args) {
  WriteFile(dir / "state.py", kScript);
  std::string command = "python3 " + Quote(dir / "state.py") + " " + args;
  return std::system(command.c_str());
}

TEST(MoveDelugeStateTrackers, PicklesFromPythonLoadAfterTheMove) {
  TempDir dir;
  ASSERT_EQ(RunPython(dir, "make " + Quote(dir.path())), 0);
  // Short, then past 255 bytes with escapes and characters beyond Latin-1.
  const std::string long_url = "https://new.example/\\u0041\\" + std::string(300, 'n') +
                               "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80/announce";
  const std::string new_urls[] = {"https://new.example/announce", long_url};
  std::string checks;
  for (int which = 0; which < 2; ++which) {
    const std::string& new_url = new_urls[which];
    for (int protocol = 0; protocol <= 2; ++protocol) {
      SCOPED_TRACE("protocol " + std::to_string(protocol) + ", new URL " + std::to_string(which));
      std::string before_path = dir / ("before" + std::to_string(protocol));
      std::string after_path = before_path + "-after" + std::to_string(which);
      std::string before = ReadFile(before_path);
      Result<MovedBytes> result = MoveDelugeStateTrackers(before, {"t.example/a", new_url});
      ASSERT_TRUE(result.ok()) << result.error_text();
      EXPECT_TRUE(result.value().matched);
      WriteFile(after_path, result.value().bytes);
      checks += " " + Quote(new_url) + " " + Quote(before_path) + " " + Quote(after_path);

      Result<MovedBytes> again =
          MoveDelugeStateTrackers(result.value().bytes, {"t.example/a", new_url});
      ASSERT_TRUE(again.ok());
      EXPECT_FALSE(again.value().matched);
      Result<MovedBytes> none = MoveDelugeStateTrackers(before, {"absent.example/", new_url});
      ASSERT_TRUE(none.ok());
      EXPECT_FALSE(none.value().matched);
      EXPECT_EQ(none.value().bytes, before);
    }
  }
  EXPECT_EQ(RunPython(dir, "check t.example/a" + checks), 0);
}

// Python 2's byte string opcodes, and the escapes of protocol 0's texts.
TEST(MoveDelugeStateTrackers, Table) {
  std::string long_url = "http://n.example/" + std::string(250, 'x');  // 267 bytes
  std::string long_binstring = "T\x0b\x01\x00\x00"s + long_url;
  struct Case {
    std::string name;
    std::string input;
    std::string new_url;
    std::string output;
  } cases[] = {
      {"STRING"s, "(lp0\nS'http://t.example/a'\np1\na."s, "http://n/\\'\n\x01\xff"s,
       "(lp0\nS'http://n/\\\\\\'\\n\\x01\\xff'\np1\na."s},
      {"STRING with escapes, double-quoted"s, "(S\"\\x68ttp\\072//t.example/\\141\"\nt."s, "u"s,
       "(S'u'\nt."s},
      {"SHORT_BINSTRING to SHORT_BINSTRING"s, "]q\x00U\x13https://t.example/aa."s, "udp://n:1"s,
       "]q\x00U\x09udp://n:1a."s},
      {"SHORT_BINSTRING to BINSTRING"s, "]U\x12http://t.example/aa."s, long_url,
       "]"s + long_binstring + "a."s},
      {"BINSTRING"s, "]T\x12\x00\x00\x00http://t.example/aa."s, "x"s, "]U\x01xa."s},
      {"UNICODE with escapes"s, "(Vhttp://t.example\\u002fa\nt."s, "\\\xc3\xa9\xf0\x9f\x98\x80"s,
       "(V\\u005c\xe9\\U0001f600\nt."s},
      {"UNICODE, an even run of backslashes escapes nothing"s, "(V\\\\u002f\nt."s, "x"s,
       "(V\\\\u002f\nt."s},
      {"no match"s, "(lp0\nS'http://other/a'\np1\na."s, "x"s, "(lp0\nS'http://other/a'\np1\na."s},
  };
  for (const Case& c : cases) {
    Result<MovedBytes> result = MoveDelugeStateTrackers(c.input, {"t.example/a", c.new_url});
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error_text();
    EXPECT_EQ(result.value().bytes, c.output) << c.name;
  }
}

TEST(MoveDelugeStateTrackers, RefusesWhatItDoesNotKnow) {
  const std::string inputs[] = {
      ""s,
      "N"s,           // no STOP
      "N.N"s,         // bytes after STOP
      "\x80\x03N."s,  // protocol 3
      "\x80\x02"
      "C\x01x."s,                                // SHORT_BINBYTES, protocol 3
      "\x95\x00\x00\x00\x00\x00\x00\x00\x00."s,  // FRAME, protocol 4
      "X\x05\x00\x00\x00ab."s,                   // truncated
      "X\xff\xff\xff\xff."s,                     // absurd length
      "T\xff\xff\xff\xff."s,                     // negative length
      "\x8b\xff\xff\xff\xff."s,                  // negative LONG4 length
      "S'abc\n."s,                               // unquoted
      "S'a\\x4'\n."s,                            // bad \x escape
      "S'a\\'\n."s,                              // ends in a backslash
      "Vab\\u12\n."s,                            // short \u escape
      "V\\U00110000\n."s,                        // beyond U+10FFFF
      "Vno newline."s,
      "ctypes\nnewline."s,
  };
  for (const std::string& input : inputs) {
    EXPECT_FALSE(MoveDelugeStateTrackers(input, {"t.example/a", "x"}).ok()) << input;
  }
  // A new URL that is not UTF-8 cannot become a unicode text.
  EXPECT_FALSE(MoveDelugeStateTrackers("(Vhttp://t.example/a\nt."s, {"t.example/a", "\xff"}).ok());
}

}  // namespace
}  // namespace zarvel
