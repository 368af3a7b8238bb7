// The report block that report mode prints for one torrent, as the golden
// template tests/data/report/block.txt lays it out. The end-to-end report
// tests and the report fuzzer both build their expected blocks here, so the
// layout is written down once, outside the program's own code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zarvel::test {

/// The lines of the info dictionary's fields, each value as printed.
struct ReportInfoLines {
  std::string is_private;  // "true" or "false"
  std::string name;
  std::string source;
  int64_t piece_length = 0;
  int64_t length = 0;
};

/// The fields of one block, each value as printed.
struct ReportFields {
  std::string path;
  std::string announce;
  std::optional<ReportInfoLines> info;  // unset: the info dictionary does not decode
  std::string creation_date;
  std::string comment;
  std::string created_by;
};

/// The golden template filled in with `fields`: each "${name}" is replaced by
/// the bytes of its field, never read again for placeholders; a line with an
/// info placeholder goes when `fields.info` is unset. Throws
/// std::runtime_error when the template cannot be read or names an unknown
/// field.
std::string ExpectedReportBlock(const ReportFields& fields);

}  // namespace zarvel::test
