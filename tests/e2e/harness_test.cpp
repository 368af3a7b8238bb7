// The harness itself: a sanitizer report in the standard error of the child
// fails the running test, even where the test never looks at that output.
#include "e2e/harness.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

namespace zarvel::test {
namespace {

// The failures that a run whose child writes `err` to standard error adds
// to the running test.
int FailuresOfRunWritingToStderr(const std::string& err) {
  RunOptions options;
  // The wrapper command writes its first argument and never runs zarvel.
  options.prefix = {"sh", "-c", "printf '%s\\n' \"$1\" >&2", "sh", err};
  testing::TestPartResultArray failures;
  RunOutput run;
  {
    testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    run = RunZarvel({}, options);
  }
  EXPECT_EQ(run.err, err + "\n");
  return failures.size();
}

TEST(Harness, SanitizerReportInChildStderrFailsTheTest) {
  const char* const reports[] = {
      "==1==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x1",
      "==1==ERROR: LeakSanitizer: detected memory leaks",
      "src/x.cpp:1:2: runtime error: signed integer overflow",
      "SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior src/x.cpp:1:2",
  };
  for (const char* report : reports) {
    EXPECT_EQ(FailuresOfRunWritingToStderr(std::string("log line\n") + report), 1) << report;
  }
  EXPECT_EQ(FailuresOfRunWritingToStderr("2026/12/15 10:00:00 failed to parse torrent: a"), 0);
}

}  // namespace
}  // namespace zarvel::test
