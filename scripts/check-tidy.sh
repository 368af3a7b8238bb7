#!/usr/bin/env bash
# Runs clang-tidy, with the checks of .clang-tidy as errors, over every file
# of the default build's compile database (configured here when missing;
# nothing is compiled).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
# run-clang-tidy colours its output whatever it writes to; the log goes plain.
run-clang-tidy -p build -quiet -j"$(nproc 2>/dev/null || echo 2)" 2>&1 |
  sed 's/\x1b\[[0-9;]*m//g' >build/clang-tidy.log || {
  grep -E '(warning|error): ' build/clang-tidy.log | sort -u >&2 || cat build/clang-tidy.log >&2
  echo "check-tidy.sh: clang-tidy findings (log: build/clang-tidy.log)" >&2
  exit 1
}
echo "check-tidy.sh: no findings"
