// Creation dates as report mode prints them: the calendar arithmetic alone,
// and the local form with the zone lookup, in UTC and in a zone with
// daylight saving time.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/localtime.h"

namespace zarvel {
namespace {

// Creation dates spread over 2005-2025, as a real folder holds them.
constexpr int64_t kFirst = 1104537600;
constexpr int64_t kSpan = 631152000;

int64_t NthDate(int64_t n) { return kFirst + (n * 7919 * 86413) % kSpan; }

void UseZone(const char* zone) {
  ::setenv("TZ", zone, 1);
  ::tzset();
}

void BM_FormatRfc3339(benchmark::State& state) {
  int64_t n = 0;
  for (auto _ : state) {
    std::string text = FormatRfc3339(NthDate(n++), 7200);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FormatRfc3339);

void BM_FormatRfc3339FarYear(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = FormatRfc3339(INT64_MAX, 0);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FormatRfc3339FarYear);

void BM_FormatLocalRfc3339(benchmark::State& state, const char* zone) {
  UseZone(zone);
  int64_t n = 0;
  for (auto _ : state) {
    std::string text = FormatLocalRfc3339(NthDate(n++));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK_CAPTURE(BM_FormatLocalRfc3339, UTC, "UTC");
BENCHMARK_CAPTURE(BM_FormatLocalRfc3339, Berlin, "Europe/Berlin");

void BM_LocalOffsetAt(benchmark::State& state) {
  UseZone("Europe/Berlin");
  int64_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(LocalOffsetAt(NthDate(n++)));
}
BENCHMARK(BM_LocalOffsetAt);

}  // namespace
}  // namespace zarvel
