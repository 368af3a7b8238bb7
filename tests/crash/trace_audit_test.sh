#!/usr/bin/env bash
# The order of one change run's file work, read from its system call trace:
# each backup is on disk before its torrent changes, each torrent is changed
# by renaming a file that is on disk, and everything is on disk before the
# summary says so (audit.py tells the rules). The run must also leave the
# folder as a clean run does.
# Usage: trace_audit_test.sh ZARVEL
# shellcheck source=tests/crash/lib.sh
source "$(dirname "$0")/lib.sh"
zarvel=$(realpath "$1")
require_tools strace "$PYTHON"
make_scratch

make_fixture "$SCRATCH/old" --small 12
make_reference "$zarvel" "$SCRATCH/old" "$SCRATCH/new"
work=$SCRATCH/work
reset_work "$work" "$SCRATCH/old"
(cd "$work" && strace -f -y -qq -s 65536 -o "$SCRATCH/trace" -- "$zarvel" "${CHANGE_ARGS[@]}" \
  >out 2>err) || fail "the traced run failed: $(cat "$work/err")"
verify_state "$work" "$SCRATCH/old" "$SCRATCH/new" --all-new --no-temps \
  --stdout "$work/out" --stderr "$work/err" || fail "the traced run left the folder wrong"
"$PYTHON" "$CRASH_DIR/audit.py" "$SCRATCH/trace" --cwd "$work" --backup backup ||
  fail "the run's file work is out of order"
echo ok
