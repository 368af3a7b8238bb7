#!/usr/bin/env bash
# Builds the program and its unit and end-to-end tests with AddressSanitizer
# and UndefinedBehaviorSanitizer in build-sanitize/ and runs every test with
# ctest. Any sanitizer report fails the run: the build stops at the first
# report (-fno-sanitize-recover=all) with a non-zero status, and the run also
# fails if a report shows up in any test's output.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
build=${ZARVEL_SANITIZE_BUILD:-build-sanitize}

# Leak checking included; abort on the first error so that no report can be
# mistaken for a passing test.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

cmake -S . -B "$build" -DZARVEL_SANITIZE=ON -DZARVEL_WERROR=ON -DZARVEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs"

log="$build/ctest.log"
status=0
(cd "$build" && ctest --output-on-failure -j"$jobs") 2>&1 | tee "$log" || status=$?
if grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:|SUMMARY: UndefinedBehaviorSanitizer' \
    "$log" "$build"/Testing/Temporary/LastTest.log 2>/dev/null; then
  echo "sanitize.sh: sanitizer report found (see $build/Testing/Temporary/LastTest.log)" >&2
  status=1
fi
exit "$status"
