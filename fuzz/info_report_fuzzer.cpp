// The info dictionary decoder, the creation date's formatting and the report
// block, on any record and any instant, in several local time zones.
//
// The input is read as a torrent; when it does not load, as the raw "info"
// bytes of an otherwise empty torrent. Its last bytes also choose a zone,
// an instant and a UTC offset for the date formatting. Checks:
// - the block on standard output is exactly the report tests' golden template
//   (tests/data/report/block.txt) filled in with the record's fields, info
//   lines only when the info dictionary decodes;
// - dates with offset 0 agree with gmtime_r, local dates with localtime_r
//   wherever the C library converts them, and every date has the RFC 3339
//   shape with the zone suffix its offset gives.
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "e2e/report_block.h"
#include "platform/localtime.h"
#include "report/torrent_report.h"
#include "torrent/info.h"
#include "torrent/meta.h"
#include "torrent/reader.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "info_report_fuzzer: %s %s\n", what, detail.c_str());
  std::abort();
}

constexpr const char* kZones[] = {
    "UTC",
    "Asia/Shanghai",
    "America/New_York",
    "Australia/Lord_Howe",  // half-hour daylight saving time
    "Asia/Kathmandu",       // +05:45
    "Africa/Monrovia",      // offsets with seconds in its history
    "America/St_Johns",
    "Pacific/Kiritimati",      // +14:00
    "EST5EDT,M3.2.0,M11.1.0",  // a rule string, no zone file
    "<+0530>-5:30",
};

// The report block, collected in memory.
struct BlockSink final : zarvel::TextSink {
  std::string text;
  void Write(std::string_view bytes) override { text.append(bytes); }
};

int64_t LoadInt64(const uint8_t* bytes) {
  uint64_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return static_cast<int64_t>(value);
}

std::string Pad2(int64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%02" PRId64, value);
  return text;
}

std::string YearText(int64_t year) {
  char text[32];
  if (year < 0) {
    std::snprintf(text, sizeof text, "-%04" PRId64, -year);
  } else {
    std::snprintf(text, sizeof text, "%04" PRId64, year);
  }
  return text;
}

std::string ZoneSuffix(int64_t offset) {
  if (offset == 0) return "Z";
  int64_t magnitude = offset < 0 ? -offset : offset;
  return (offset < 0 ? "-" : "+") + Pad2(magnitude / 3600) + ":" + Pad2(magnitude / 60 % 60);
}

// The expected text from the fields of a broken-down time.
std::string FromTm(const std::tm& tm, int64_t offset) {
  return YearText(int64_t{tm.tm_year} + 1900) + "-" + Pad2(tm.tm_mon + 1) + "-" + Pad2(tm.tm_mday) +
         "T" + Pad2(tm.tm_hour) + ":" + Pad2(tm.tm_min) + ":" + Pad2(tm.tm_sec) +
         ZoneSuffix(offset);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// -?YYYY+-MM-DDTHH:MM:SS followed by Z or +hh:mm / -hh:mm (hours may run
// longer for offsets no real zone has).
void CheckShape(const std::string& text, int64_t offset) {
  size_t at = text[0] == '-' ? 1 : 0;
  size_t digits = 0;
  while (at < text.size() && IsDigit(text[at])) ++at, ++digits;
  if (digits < 4) Fail("year shorter than four digits:", text);
  static constexpr std::string_view kRest = "-dd-ddTdd:dd:dd";
  if (text.size() < at + kRest.size()) Fail("date too short:", text);
  for (char want : kRest) {
    char got = text[at++];
    if (want == 'd' ? !IsDigit(got) : got != want) Fail("malformed date:", text);
  }
  std::string zone = text.substr(at);
  int64_t magnitude = offset < 0 ? -offset : offset;
  if (magnitude < 100 * 3600 && zone != ZoneSuffix(offset)) Fail("wrong zone suffix:", text);
  if (offset == 0 && zone != "Z") Fail("zero offset without Z:", text);
}

void CheckDates(int64_t seconds, int64_t offset) {
  // Within this range the C library's own conversions serve as the oracle.
  constexpr int64_t kOracleLimit = int64_t{1} << 40;
  bool in_range = seconds > -kOracleLimit && seconds < kOracleLimit;

  std::string utc = zarvel::FormatRfc3339(seconds, 0);
  CheckShape(utc, 0);
  if (in_range) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) Fail("gmtime_r failed");
    if (utc != FromTm(tm, 0)) Fail("UTC date differs from gmtime_r:", utc + " vs " + FromTm(tm, 0));
  }

  std::string shifted = zarvel::FormatRfc3339(seconds, offset);
  CheckShape(shifted, offset);
  int64_t wall = 0;
  if (!__builtin_add_overflow(seconds, offset, &wall)) {
    std::string plain = zarvel::FormatRfc3339(wall, 0);
    if (shifted.substr(0, plain.size() - 1) != plain.substr(0, plain.size() - 1)) {
      Fail("offset date is not the shifted UTC date:", shifted + " vs " + plain);
    }
  }

  int64_t local_offset = zarvel::LocalOffsetAt(seconds);
  std::string local = zarvel::FormatLocalRfc3339(seconds);
  if (local != zarvel::FormatRfc3339(seconds, local_offset)) Fail("local date differs:", local);
  CheckShape(local, local_offset);
  if (in_range) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) Fail("localtime_r failed");
    if (local_offset != tm.tm_gmtoff) Fail("local offset differs from localtime_r:", local);
    if (local != FromTm(tm, tm.tm_gmtoff)) Fail("local date differs from localtime_r:", local);
  }
}

// The block as the golden template of the report tests lays it out, filled
// in with the record's fields.
std::string ExpectedBlock(const std::string& path, const zarvel::TorrentMeta& meta) {
  zarvel::test::ReportFields fields{
      .path = path,
      .announce = meta.announce,
      .creation_date = zarvel::FormatLocalRfc3339(meta.creation_date),
      .comment = meta.comment,
      .created_by = meta.created_by,
  };
  zarvel::Result<zarvel::TorrentInfo> info = zarvel::DecodeTorrentInfo(meta.info);
  if (info.ok()) {
    const zarvel::TorrentInfo& decoded = info.value();
    fields.info = zarvel::test::ReportInfoLines{
        .is_private = decoded.is_private.value_or(false) ? "true" : "false",
        .name = decoded.name,
        .source = decoded.source,
        .piece_length = decoded.piece_length,
        .length = decoded.length,
    };
  }
  return zarvel::test::ExpectedReportBlock(fields);
}

void CheckInfoDecoding(std::string_view raw) {
  zarvel::Result<zarvel::TorrentInfo> first = zarvel::DecodeTorrentInfo(std::string(raw));
  zarvel::Result<zarvel::TorrentInfo> again = zarvel::DecodeTorrentInfo(std::string(raw));
  if (first.ok() != again.ok()) Fail("info decoding is not repeatable");
  if (first.ok() && !(first.value() == again.value())) Fail("info decoding is not repeatable");
  if (raw.empty() && first.ok()) Fail("empty info bytes decoded");
  if (!zarvel::DecodeTorrentInfo(std::nullopt).ok()) return;
  Fail("absent info decoded");
}

void ChooseZone(uint8_t selector) {
  static int current = -1;
  int wanted = selector % (sizeof kZones / sizeof kZones[0]);
  if (wanted == current) return;
  current = wanted;
  ::setenv("TZ", kZones[wanted], 1);
  tzset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (size > 0) ChooseZone(data[size - 1]);
  int64_t seconds = size >= 9 ? LoadInt64(data + size - 9) : 0;
  // Offsets stay within the formatter's contract, |offset| < 2^62; most
  // inputs get one of real size.
  int64_t offset = size >= 17 ? LoadInt64(data + size - 17) : 0;
  offset =
      (size >= 18 && data[size - 18] % 4 != 0) ? offset % (26 * 3600) : offset % (int64_t{1} << 62);
  CheckDates(seconds, offset);

  CheckInfoDecoding(input);

  zarvel::Result<zarvel::TorrentMeta> loaded = zarvel::DecodeTorrent(input);
  zarvel::TorrentMeta meta;
  if (loaded.ok()) {
    meta = loaded.value();
  } else {
    if (!input.empty()) meta.info = std::string(input);
    meta.creation_date = seconds;
  }
  CheckDates(meta.creation_date, 0);
  const std::string path = "torrents/fuzz.torrent";
  BlockSink sink;
  zarvel::PrintTorrentInfo(path, meta, sink);
  const std::string& block = sink.text;
  if (block != ExpectedBlock(path, meta)) Fail("report block differs from its fields");
  return 0;
}
