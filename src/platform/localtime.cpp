#include "platform/localtime.h"

#include <time.h>

#include <cstdio>

namespace zarvel {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// 400 Gregorian years: the calendar, the weekdays and any zone whose rules
// are stated per year repeat over this span.
constexpr int64_t kDaysPerCycle = 146097;
constexpr int64_t kSecondsPerCycle = kDaysPerCycle * kSecondsPerDay;
// Instants within this distance of 1970 (about 34,800 years) go to
// localtime_r as they are. The C library's year field is an int, and its
// rule arithmetic multiplies years in int as well, which goes wrong millions
// of years before the field itself would overflow; inside this bound both are
// safe, and beyond it the zone is in a steady state (its last rule, or its
// local mean time) that whole cycles do not change.
constexpr int64_t kDirectLimit = int64_t{1} << 40;

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Computed from the remainder, not from FloorDiv(a, b) * b, which leaves
// int64_t for a near its lower limit.
int64_t FloorMod(int64_t a, int64_t b) {
  int64_t r = a % b;
  return (r != 0 && (r < 0) != (b < 0)) ? r + b : r;
}

// Moves an instant by whole cycles to within kDirectLimit of 1970, on the
// side it came from. Every step stays inside int64_t: the shift never
// exceeds the instant's own distance from the bound.
int64_t ShiftIntoDirectRange(int64_t seconds) {
  if (seconds > kDirectLimit) {
    int64_t cycles = (seconds - kDirectLimit - 1) / kSecondsPerCycle + 1;
    return seconds - cycles * kSecondsPerCycle;
  }
  if (seconds < -kDirectLimit) {
    // Written on the distance, which is positive, so INT64_MIN is safe.
    uint64_t distance = static_cast<uint64_t>(-kDirectLimit) - static_cast<uint64_t>(seconds);
    int64_t cycles = static_cast<int64_t>((distance - 1) / kSecondsPerCycle + 1);
    return seconds + cycles * kSecondsPerCycle;
  }
  return seconds;
}

void ReadZoneOnce() {
  static const bool read = [] {
    tzset();
    return true;
  }();
  (void)read;
}

struct CivilDate {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// Days since 1970-01-01 to a proleptic Gregorian date, counted in eras of
// 400 years starting on March 1st so that the leap day ends each year.
CivilDate CivilFromDays(int64_t days) {
  const int64_t z = days + 719468;  // days since 0000-03-01
  const int64_t era = FloorDiv(z, kDaysPerCycle);
  const int64_t doe = z - era * kDaysPerCycle;                                // [0, 146096]
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  CivilDate date;
  date.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  date.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  date.year = yoe + era * 400 + (date.month <= 2 ? 1 : 0);
  return date;
}

std::string FormatYear(int64_t year) {
  // The magnitude as unsigned: the arithmetic keeps years far from the
  // int64_t limits, but the text does not depend on that.
  uint64_t magnitude = year < 0 ? 0 - static_cast<uint64_t>(year) : static_cast<uint64_t>(year);
  char digits[32];
  std::snprintf(digits, sizeof digits, "%s%04llu", year < 0 ? "-" : "",
                static_cast<unsigned long long>(magnitude));
  return digits;
}

std::string FormatZone(int64_t offset_seconds) {
  if (offset_seconds == 0) return "Z";
  int64_t minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
  char text[32];
  std::snprintf(text, sizeof text, "%c%02lld:%02lld", offset_seconds < 0 ? '-' : '+',
                static_cast<long long>(minutes / 60), static_cast<long long>(minutes % 60));
  return text;
}

}  // namespace

int64_t LocalOffsetAt(int64_t seconds) {
  ReadZoneOnce();
  time_t when = static_cast<time_t>(ShiftIntoDirectRange(seconds));
  struct tm local {};
  if (localtime_r(&when, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

std::string FormatRfc3339(int64_t seconds, int64_t offset_seconds) {
  // Split into days and seconds of the day before adding the offset, so that
  // no sum can leave int64_t, even at its limits.
  int64_t days = FloorDiv(seconds, kSecondsPerDay);
  int64_t of_day = FloorMod(seconds, kSecondsPerDay) + offset_seconds;
  days += FloorDiv(of_day, kSecondsPerDay);
  of_day = FloorMod(of_day, kSecondsPerDay);

  CivilDate date = CivilFromDays(days);
  char clock[32];
  std::snprintf(clock, sizeof clock, "-%02d-%02dT%02d:%02d:%02d", date.month, date.day,
                static_cast<int>(of_day / 3600), static_cast<int>(of_day / 60 % 60),
                static_cast<int>(of_day % 60));
  return FormatYear(date.year) + clock + FormatZone(offset_seconds);
}

std::string FormatLocalRfc3339(int64_t seconds) {
  return FormatRfc3339(seconds, LocalOffsetAt(seconds));
}

}  // namespace zarvel
