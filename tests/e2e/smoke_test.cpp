/*
 * Runs the program once with -h and fails only on exit status 127, the usual sign that a program
 * could not be started.
 */
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace zarvel::test {
namespace {

TEST(Smoke, ProgramRuns) {
  RunOutput run = RunZarvel({"-h"});
  EXPECT_NE(run.status, 127);
}

}  // namespace
}  // namespace zarvel::test
