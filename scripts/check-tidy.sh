#!/usr/bin/env bash
# Runs clang-tidy, with the checks of .clang-tidy as errors, over every file
# of a compile database (nothing is compiled).
#
#   scripts/check-tidy.sh [DIR]
#
# Without DIR, the default build's database (build/, configured here); with
# DIR, the compile_commands.json in DIR as it is (CI gives it a copy of the
# default build's, so that the build can go on beside the check). The log is
# DIR/clang-tidy.log.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
if [ $# -eq 0 ]; then
  cmake --preset default >/dev/null
  db=build
else
  db=$1
fi
[ -f "$db/compile_commands.json" ] || { echo "check-tidy.sh: no $db/compile_commands.json" >&2; exit 2; }
# run-clang-tidy colours its output whatever it writes to; the log goes plain.
run-clang-tidy -p "$db" -quiet -j"$(nproc 2>/dev/null || echo 2)" 2>&1 |
  sed 's/\x1b\[[0-9;]*m//g' >"$db/clang-tidy.log" || {
  grep -E '(warning|error): ' "$db/clang-tidy.log" | sort -u >&2 || cat "$db/clang-tidy.log" >&2
  echo "check-tidy.sh: clang-tidy findings (log: $db/clang-tidy.log)" >&2
  exit 1
}
echo "check-tidy.sh: no findings"
