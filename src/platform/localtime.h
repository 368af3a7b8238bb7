// Local date-times in the RFC 3339 form, over the whole signed 64-bit range of
// seconds since 1970-01-01T00:00:00 UTC.
#pragma once

#include <cstdint>
#include <string>

namespace zarvel {

/// The offset from UTC, in seconds east, that the process's local zone (TZ)
/// gives for the instant `seconds`: daylight saving time and historical
/// offsets with seconds included. Defined for every int64_t; instants beyond
/// the range the C library converts reliably take the offset of an instant a
/// whole number of 400-year cycles away, over which the calendar and any
/// rule-based zone repeat. Reads the zone once per process (tzset); a caller
/// that changes TZ afterwards calls tzset itself.
[[nodiscard]] int64_t LocalOffsetAt(int64_t seconds);

/// Writes `seconds` shifted by `offset_seconds` as "YYYY-MM-DDTHH:MM:SS"
/// followed by "Z" for a zero offset or "+hh:mm" / "-hh:mm" otherwise. The
/// offset's own seconds are not shown but stay in the wall-clock time. The
/// year is zero-padded to four digits, longer when it needs more, and a year
/// before year 0 carries a "-". REQUIRES: |offset_seconds| < 2^62.
[[nodiscard]] std::string FormatRfc3339(int64_t seconds, int64_t offset_seconds);

/// FormatRfc3339 with the local offset in force at that instant.
[[nodiscard]] std::string FormatLocalRfc3339(int64_t seconds);

}  // namespace zarvel
