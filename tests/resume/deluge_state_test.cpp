// Deluge's torrents.state: pickles made by Python at protocols 0 to 2 are
// moved, loaded back by Python and compared with the same move done on the
// loaded objects; hand-made pickles cover the byte string opcodes that only
// Python 2 writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "resume/session_file.h"
#include "support/temp_dir.h"

// A namespace of the file's own: a unity build compiles it beside files
// whose helpers have the same names.
namespace zarvel::deluge_state_test {
namespace {

using test::ListDir;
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

TEST(DelugeStateMove, PicklesFromPythonLoadAfterTheMove) {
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
      Result<MovedBytes> result =
          MoveResumeTrackers(SessionFile::kDelugeState, before, {"t.example/a", new_url});
      ASSERT_TRUE(result.ok()) << result.error_text();
      EXPECT_TRUE(result.value().matched);
      WriteFile(after_path, result.value().bytes);
      checks += " " + Quote(new_url) + " " + Quote(before_path) + " " + Quote(after_path);

      Result<MovedBytes> again = MoveResumeTrackers(SessionFile::kDelugeState, result.value().bytes,
                                                    {"t.example/a", new_url});
      ASSERT_TRUE(again.ok());
      EXPECT_FALSE(again.value().matched);
      Result<MovedBytes> none =
          MoveResumeTrackers(SessionFile::kDelugeState, before, {"absent.example/", new_url});
      ASSERT_TRUE(none.ok());
      EXPECT_FALSE(none.value().matched);
      EXPECT_EQ(none.value().bytes, before);
    }
  }
  EXPECT_EQ(RunPython(dir, "check t.example/a" + checks), 0);
}

// Python 2's byte string opcodes, and the escapes of protocol 0's texts.
TEST(DelugeStateMove, Table) {
  std::string long_url = "http://n.example/" + std::string(250, 'x');  // 267 bytes
  std::string long_binstring = "T\x0b\x01\x00\x00"s + long_url;
  struct Case {
    std::string name;
    std::string input;
    std::string new_url;
    std::string output;
  } cases[] = {
      {"STRING"s, "(lp0\nS'http://t.example/a'\np1\na."s, "http://n/\\'\n\x01\x7f"s,
       "(lp0\nS'http://n/\\\\\\'\\n\\x01\\x7f'\np1\na."s},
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
    Result<MovedBytes> result =
        MoveResumeTrackers(SessionFile::kDelugeState, c.input, {"t.example/a", c.new_url});
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error_text();
    EXPECT_EQ(result.value().bytes, c.output) << c.name;
  }
}

TEST(DelugeStateMove, RefusesWhatItDoesNotKnow) {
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
    EXPECT_FALSE(MoveResumeTrackers(SessionFile::kDelugeState, input, {"t.example/a", "x"}).ok())
        << input;
  }
  // A new URL that is not UTF-8 cannot become a unicode text, nor one that
  // is not ASCII a byte string, which Python 3 reads as ASCII.
  EXPECT_FALSE(MoveResumeTrackers(SessionFile::kDelugeState, "(Vhttp://t.example/a\nt."s,
                                  {"t.example/a", "\xff"})
                   .ok());
  EXPECT_FALSE(MoveResumeTrackers(SessionFile::kDelugeState, "(S'http://t.example/a'\nt."s,
                                  {"t.example/a", "\xc3\xa9"})
                   .ok());
}

// judge DIR: for every DIR/case-* (hand-made pickles), writes one line
// "NAME loaded|refused|skip" to DIR/verdicts, from Python's own unpickler.
// mutate DIR: damages pickles of a Deluge-shaped session (flipped, dropped
// and added bytes) and keeps as DIR/mutant-N each one Python refuses.
// A class lookup is not judged ("skip"): whether a module exists is
// Python's to know, not the pickle's. The memory limit keeps a damaged memo
// index from making Python allocate without bound.
constexpr const char* kJudgeScript = R"PY(
import io, os, pickle, random, sys

class Lookup(Exception):
    pass

class Loader(pickle.Unpickler):
    def find_class(self, module, name):
        if module in ('builtins', '__builtin__') and name in ('list', 'dict', 'tuple'):
            return super().find_class(module, name)
        raise Lookup()

def verdict(data):
    try:
        Loader(io.BytesIO(data)).load()
        return 'loaded'
    except (Lookup, MemoryError, RecursionError):
        return 'skip'
    except Exception:
        return 'refused'

folder = sys.argv[2]
if sys.argv[1] == 'judge':
    with open(os.path.join(folder, 'verdicts'), 'w') as out:
        for name in sorted(os.listdir(folder)):
            if name.startswith('case-'):
                with open(os.path.join(folder, name), 'rb') as f:
                    out.write(name + ' ' + verdict(f.read()) + '\n')
else:
    shared = [{'url': 'http://t.example/a', 'tier': 0}]
    state = {'torrents': [
        {'torrent_id': '1' * 40, 'trackers': shared, 'comment': 'caf\u00e9 \u4e2d',
         'ratio': 1.5, 'big': 2 ** 70, 'flags': (True, False, None), 'queue': -3},
        {'torrent_id': '2' * 40, 'trackers': shared, 'paused': False, 'files': [1, 2, 3]},
    ]}
    random.seed(20231215)
    count = 0
    for protocol in range(3):
        base = pickle.dumps(state, protocol=protocol)
        for _ in range(400):
            data = bytearray(base)
            for _ in range(random.randint(1, 2)):
                at = random.randrange(len(data) - 1)
                how = random.randrange(3)
                if how == 0:
                    data[at] = random.randrange(256)
                elif how == 1:
                    del data[at]
                else:
                    data.insert(at, random.randrange(256))
            if verdict(bytes(data)) == 'refused':
                with open(os.path.join(folder, 'mutant-%d' % count), 'wb') as f:
                    f.write(data)
                count += 1
)PY";

int RunJudge(const TempDir& dir, const std::string& mode, const std::string& folder) {
  WriteFile(dir / "judge.py", kJudgeScript);
  std::string command =
      "ulimit -v 1000000; python3 " + Quote(dir / "judge.py") + " " + mode + " " + Quote(folder);
  return std::system(command.c_str());
}

// Damaged pickles: each one Python refuses is refused here too, and the
// file stays as it was; the shapes Python takes are taken.
TEST(DelugeStateMove, RefusesWhatPythonRefuses) {
  struct Case {
    const char* name;
    std::string bytes;
    bool loads;
  } cases[] = {
      {"bad-utf8", "\x80\x02X\x02\x00\x00\x00\xc3(."s, false},
      {"overlong-utf8", "X\x02\x00\x00\x00\xc0\xaf."s, false},
      {"utf8-beyond-unicode", "X\x04\x00\x00\x00\xf4\x90\x80\x80."s, false},
      {"surrogate-passes", "X\x03\x00\x00\x00\xed\xa0\x80."s, true},
      {"non-ascii-byte-string", "U\x01\xff."s, false},
      {"non-ascii-escape", "S'\\xff'\n."s, false},
      {"bad-escape", "S'\\xzz'\n."s, false},
      {"missing-binget", "\x80\x02]q\x00h\x01."s, false},
      {"missing-long-binget", "]j\x07\x00\x00\x00."s, false},
      {"missing-get", "(lp0\ng5\n."s, false},
      {"get-stored", "(lp0\n0g0\n."s, true},
      {"put-on-empty-stack", "q\x00N."s, false},
      {"odd-setitems",
       "\x80\x02}q\x00(X\x01\x00\x00\x00"
       "aK\x01X\x01\x00\x00\x00"
       "bu."s,
       false},
      {"odd-dict", "(S'a'\nd."s, false},
      {"setitems-without-mark",
       "}X\x01\x00\x00\x00"
       "aK\x01u."s,
       false},
      {"setitems-nothing", "K\x01(u."s, true},
      {"unhashable-key", "}]K\x01s."s, false},
      {"appends-to-dict",
       "}(K\x01"
       "e."s,
       false},
      {"append-underflow", "]a."s, false},
      {"stop-on-empty", "."s, false},
      {"stop-on-mark", "N(."s, false},
      {"stop-above-mark", "N(N."s, true},
      {"pop-a-mark", "(0N."s, true},
      {"tuple-without-mark", "Nt."s, false},
      {"tuple2-underflow", "N(N\x86."s, false},
      {"dup-on-empty", "2."s, false},
      {"pop-mark-without-mark", "N1."s, false},
      {"reduce-without-tuple", "c__builtin__\nlist\nK\x01R."s, false},
      {"reduce", "c__builtin__\nlist\n)R."s, true},
      {"newobj-of-non-class", "N)\x81."s, false},
      {"build-of-list", "]}b."s, false},
      {"class-name-not-utf8", "c__builtin__\nli\xffst\n."s, false},
      {"extension", "\x82\x01."s, false},
      {"persistent-id", "P1\n."s, false},
      {"int", "I 12\n."s, true},
      {"int-bad", "I12x\n."s, false},
      {"int-empty", "I\n."s, false},
      {"long", "L12L\n."s, true},
      {"long-leading-zero", "L012\n."s, false},
      {"float", "F1e5\n."s, true},
      {"float-bad", "F1.5.5\n."s, false},
      {"float-overflow", "F1e999\n."s, false},
  };
  TempDir dir;
  for (const Case& c : cases) WriteFile(dir / (std::string("case-") + c.name), c.bytes);
  ASSERT_EQ(RunJudge(dir, "judge", dir.path()), 0);
  std::map<std::string, std::string> verdicts;
  std::ifstream lines(dir / "verdicts");
  for (std::string name, verdict; lines >> name >> verdict;) verdicts[name] = verdict;
  for (const Case& c : cases) {
    EXPECT_EQ(verdicts[std::string("case-") + c.name], c.loads ? "loaded" : "refused") << c.name;
    Result<MovedBytes> moved =
        MoveResumeTrackers(SessionFile::kDelugeState, c.bytes, {"t.example/a", "x"});
    EXPECT_EQ(moved.ok(), c.loads) << c.name << ": " << (moved.ok() ? "" : moved.error_text());
  }
}

TEST(DelugeStateMove, RefusesDamagedPicklesThatPythonRefuses) {
  TempDir dir;
  test::MakeDir(dir / "mutants");
  ASSERT_EQ(RunJudge(dir, "mutate", dir / "mutants"), 0);
  std::vector<std::string> names = ListDir(dir / "mutants");
  EXPECT_GT(names.size(), 100u);
  for (const std::string& name : names) {
    const std::string bytes = ReadFile(dir / ("mutants/" + name));
    Result<MovedBytes> moved =
        MoveResumeTrackers(SessionFile::kDelugeState, bytes, {"t.example/a", "x"});
    EXPECT_FALSE(moved.ok()) << name;
  }
}

}  // namespace
}  // namespace zarvel::deluge_state_test
