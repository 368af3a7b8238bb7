// Report mode (-i) run end to end: the block printed for each loaded torrent.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/report_block.h"

// A namespace of the file's own: a unity build compiles it beside files
// whose helpers have the same names.
namespace zarvel::test::report_test {
namespace {

std::string Int(int64_t value) { return "i" + std::to_string(value) + "e"; }

// A torrent with the given top-level entries (keys already in order) and,
// when `info` is set, those raw bytes under "info".
std::string Torrent(const std::string& entries, const std::optional<std::string>& info) {
  return "d" + entries + (info ? "4:info" + *info : "") + "e";
}

// The blocks of a report run: everything between the settings echo and the
// summary.
std::string Blocks(const std::string& out) {
  size_t begin = out.find("{\n File:");
  size_t end = out.rfind("Summary: ");
  if (end == std::string::npos) return "<no summary>\n" + out;
  if (begin == std::string::npos || begin > end) return "";
  return out.substr(begin, end - begin);
}

std::string ReadData(const std::string& name) {
  return ReadFile(std::string(ZARVEL_TEST_DATA) + "/report/" + name);
}

RunOutput RunReport(const TempDir& dir, const std::string& zone) {
  RunOptions options;
  options.cwd = dir.path();
  options.env = {"TZ=" + zone};
  return RunZarvel({"-i", "-s", "torrents"}, options);
}

TEST(InfoReport, SampleTorrentAsGoldenFilesInTwoZones) {
  struct ZoneCase {
    const char* zone;
    const char* golden;
  };
  for (const ZoneCase& c :
       {ZoneCase{"UTC", "sample.utc.txt"}, ZoneCase{"Asia/Shanghai", "sample.shanghai.txt"}}) {
    TempDir dir;
    MakeDir(dir / "torrents");
    WriteFile(dir / "torrents/sample.torrent", ReadData("sample.torrent"));
    RunOutput run = RunReport(dir, c.zone);
    EXPECT_EQ(run.status, 0) << c.zone;
    EXPECT_EQ(Blocks(run.out), ReadData(c.golden)) << c.zone;
    EXPECT_NE(run.out.find("Files Matched: 0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Files Changed: 0\n"), std::string::npos) << run.out;
    // The report writes nothing and logs nothing of its own.
    EXPECT_EQ(ReadFile(dir / "torrents/sample.torrent"), ReadData("sample.torrent"));
    EXPECT_EQ(ListDir(dir / "backup"), std::vector<std::string>{});
    EXPECT_EQ(run.err.find("torrents/sample.torrent"), std::string::npos) << run.err;
  }
}

struct Case {
  std::string name;
  std::string bytes;
  ReportFields expected;  // `path` is filled in from `name`
};

std::string InfoDict(const std::string& entries) { return "d" + entries + "e"; }

std::vector<Case> Cases() {
  const std::string top = "8:announce" + Str("http://t.example/a") + "7:comment" + Str("c") +
                          "10:created by" + Str("m") + "13:creation date" + Int(0);
  const std::string single = "6:length" + Int(10) + "4:name" + Str("n") + "12:piece length" +
                             Int(16) + "6:pieces" + Str("") + "7:private";
  // Deep, yet well within what loading follows; deeper still is below.
  const std::string deep = std::string(200, 'l') + std::string(200, 'e');
  std::vector<Case> cases = {
      {"01-private0",
       Torrent(top, InfoDict(single + Int(0))),
       {"", "http://t.example/a", ReportInfoLines{"false", "n", "", 16, 10}, "1970-01-01T00:00:00Z",
        "c", "m"}},
      {"02-no-private",
       Torrent(top, InfoDict("4:name" + Str("n"))),
       {"", "http://t.example/a", ReportInfoLines{"false", "n", "", 0, 0}, "1970-01-01T00:00:00Z",
        "c", "m"}},
      {"03-no-info",
       Torrent(top, std::nullopt),
       {"", "http://t.example/a", std::nullopt, "1970-01-01T00:00:00Z", "c", "m"}},
      // Multi-file: the entries' lengths are not added up.
      {"04-multi",
       Torrent(top, InfoDict("5:filesld6:length" + Int(5) + "4:pathl1:aeed6:length" + Int(7) +
                             "4:pathl1:beee4:name" + Str("dir") + "12:piece length" + Int(32) +
                             "7:private" + Int(1) + "6:source" + Str("S"))),
       {"", "http://t.example/a", ReportInfoLines{"true", "dir", "S", 32, 0},
        "1970-01-01T00:00:00Z", "c", "m"}},
      // Nothing but an empty info dictionary: every label ends its line.
      {"05-empty",
       Torrent("", InfoDict("")),
       {"", "", ReportInfoLines{"false", "", "", 0, 0}, "1970-01-01T00:00:00Z", "", ""}},
      // Values are bytes, printed as they are: a newline breaks the line.
      {"06-raw-bytes",
       Torrent("8:announce" + Str("https://t.example/a b") + "7:comment" + Str("two\nlines") +
                   "10:created by" + Str("\xff\xfe\t") + "13:creation date" + Int(-1),
               InfoDict("4:name" + Str("caf\xc3\xa9\n\xff") + "12:piece length" + Int(-262144))),
       {"", "https://t.example/a b", ReportInfoLines{"false", "caf\xc3\xa9\n\xff", "", -262144, 0},
        "1969-12-31T23:59:59Z", "two\nlines", "\xff\xfe\t"}},
      {"07-far-future",
       Torrent("13:creation date" + Int(INT64_MAX), std::nullopt),
       {"", "", std::nullopt, "292277026596-12-04T15:30:07Z", "", ""}},
      {"08-year-10000",
       Torrent("13:creation date" + Int(253402300800), std::nullopt),
       {"", "", std::nullopt, "10000-01-01T00:00:00Z", "", ""}},
  };
  // Info dictionaries that load with the torrent but do not decode: only
  // lines 5 to 9 go.
  const std::string bad_infos[] = {
      deep,                                                     // nesting, then an empty list
      InfoDict("4:name" + deep),                                // nesting in a text's place
      InfoDict("12:piece lengthi99999999999999999999999999e"),  // over-long integer
      InfoDict("6:lengthi12x4e"),                               // malformed integer
      InfoDict("4:name" + Str("n") + "4:type"),                 // key without value
      InfoDict("4:name" + Int(5)),                              // integer for a text
      InfoDict("3:food" + Int(1) + Str("x") + "e"),             // integer key, unknown key
      InfoDict("5:files" + Str("x")),                           // mismatch in "files"
      Int(5),                                                   // not a dictionary
      "ixyze",                                                  // not even an integer
  };
  int number = 10;
  for (const std::string& info : bad_infos) {
    cases.push_back({std::to_string(number++) + "-bad-info",
                     Torrent(top, info),
                     {"", "http://t.example/a", std::nullopt, "1970-01-01T00:00:00Z", "c", "m"}});
  }
  for (Case& c : cases) c.expected.path = "torrents/" + c.name + ".torrent";
  return cases;
}

TEST(InfoReport, OneBlockPerTorrentInListingOrder) {
  TempDir dir;
  MakeDir(dir / "torrents");
  std::string expected;
  for (const Case& c : Cases()) {
    WriteFile(dir / ("torrents/" + c.name + ".torrent"), c.bytes);
    expected += ExpectedReportBlock(c.expected);
  }
  // A file that does not load gets the driver's log line and no block.
  WriteFile(dir / "torrents/09-broken.torrent", "d4:infod4:name999999999999:abcee");
  // Nesting a million levels deep in the info dictionary: refused on loading
  // or on decoding, but in neither case the end of the run.
  const std::string very_deep = std::string(1000000, 'l') + std::string(1000000, 'e');
  WriteFile(dir / "torrents/99-very-deep.torrent", Torrent("", very_deep));
  RunOutput run = RunReport(dir, "UTC");
  EXPECT_EQ(run.status, 0);
  std::string blocks = Blocks(run.out);
  const std::string very_deep_block = ExpectedReportBlock(
      {"torrents/99-very-deep.torrent", "", std::nullopt, "1970-01-01T00:00:00Z", "", ""});
  if (blocks.size() > expected.size()) {
    EXPECT_EQ(blocks, expected + very_deep_block);
  } else {
    EXPECT_EQ(blocks, expected);
  }
  EXPECT_NE(MaskStamps(run.err).find("<T> failed to parse torrent: torrents/09-broken.torrent, "
                                     "maybe the torrent is broken.\n"),
            std::string::npos)
      << run.err;
}

TEST(InfoReport, CreationDateInLocalZone) {
  struct ZoneCase {
    const char* zone;
    int64_t date;
    const char* shown;
  };
  const ZoneCase cases[] = {
      {"Asia/Shanghai", 0, "1970-01-01T08:00:00+08:00"},
      {"Asia/Kathmandu", 1562745600, "2019-07-10T13:45:00+05:45"},
      {"America/New_York", 1562745600, "2019-07-10T04:00:00-04:00"},
      {"America/New_York", 1577836800, "2019-12-31T19:00:00-05:00"},
      {"Europe/Amsterdam", -5364662400, "1800-01-01T00:19:32+00:19"},
  };
  for (const ZoneCase& c : cases) {
    TempDir dir;
    MakeDir(dir / "torrents");
    WriteFile(dir / "torrents/a.torrent", Torrent("13:creation date" + Int(c.date), std::nullopt));
    RunOutput run = RunReport(dir, c.zone);
    EXPECT_EQ(Blocks(run.out),
              ExpectedReportBlock({"torrents/a.torrent", "", std::nullopt, c.shown, "", ""}))
        << c.zone << " " << c.date;
  }
}

}  // namespace
}  // namespace zarvel::test::report_test
