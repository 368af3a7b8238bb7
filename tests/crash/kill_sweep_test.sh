#!/usr/bin/env bash
# A change run killed with SIGKILL at each of its system calls in turn, every
# call of every system call it makes, never leaves a torrent torn: each holds
# its old bytes or its new ones, new only with its complete old bytes in the
# backup folder, and no stray file lies among them. A second run over the
# same folder then completes the change and removes the temporary files the
# killed one left.
# Usage: kill_sweep_test.sh ZARVEL
# CRASH_SWEEP_SMALL (default 12) sets how many small torrents follow the
# five that tear in different ways, so that the run spans several batches.
# shellcheck source=tests/crash/lib.sh
source "$(dirname "$0")/lib.sh"
zarvel=$(realpath "$1")
require_tools strace "$PYTHON"
make_scratch

make_fixture "$SCRATCH/old" --small "${CRASH_SWEEP_SMALL:-12}"
make_reference "$zarvel" "$SCRATCH/old" "$SCRATCH/new"
work=$SCRATCH/work

# Every system call the run makes, with how many times it makes it. strace
# counts each system call separately for injection, so the kill points are
# the pairs (call, n) for n up to that count.
reset_work "$work" "$SCRATCH/old"
(cd "$work" && strace -f -qq -o "$SCRATCH/trace" -- "$zarvel" "${CHANGE_ARGS[@]}" >out 2>err) ||
  fail "the traced clean run failed: $(cat "$work/err")"
mapfile -t calls < <(sed -nE 's/^[0-9]+ +([a-z0-9_]+)\(.*/\1/p' "$SCRATCH/trace" | sort | uniq -c |
  awk '{ print $2, $1 }')
total=0
for entry in "${calls[@]}"; do total=$((total + ${entry#* })); done
echo "kill points: $total, over ${#calls[@]} system calls"

points=0
killed=0
torn=0
unfinished=0
for entry in "${calls[@]}"; do
  call=${entry% *}
  count=${entry#* }
  for ((n = 1; n <= count; n++)); do
    points=$((points + 1))
    reset_work "$work" "$SCRATCH/old"
    status=0
    (cd "$work" && strace -f -qq -o /dev/null -e trace="$call" \
      -e inject="$call":signal=KILL:when="$n" -- "$zarvel" "${CHANGE_ARGS[@]}" >out 2>err) 2>/dev/null ||
      status=$?
    # strace ends as its tracee did: 128 + 9 when the kill came.
    [ "$status" -eq 137 ] && killed=$((killed + 1))
    faults=""
    if ! faults=$(verify_state "$work" "$SCRATCH/old" "$SCRATCH/new" \
      --stdout "$work/out" --stderr "$work/err"); then
      torn=$((torn + 1))
      echo "killed at $call #$n:"
      sed 's/^/    /' <<<"$faults"
      continue
    fi
    # The next run over the same folder finishes the job.
    (cd "$work" && "$zarvel" "${CHANGE_ARGS[@]}" >out 2>err) || true
    if ! grep -q '^Summary: ' "$work/out" ||
      ! faults=$(verify_state "$work" "$SCRATCH/old" "$SCRATCH/new" --all-new --no-temps); then
      unfinished=$((unfinished + 1))
      echo "killed at $call #$n, then run again:"
      grep -q '^Summary: ' "$work/out" || echo "    the second run printed no summary"
      sed 's/^/    /' <<<"${faults:-}"
    fi
  done
done

echo "$points kill points, $killed runs killed: $torn left a fault, $unfinished not mended by a" \
  "second run"
# A run makes the same calls each time, so nearly every point must kill; if
# few did, the injection failed and the sweep proved nothing.
[ $((killed * 10)) -ge $((points * 9)) ] || fail "only $killed of $points injected kills came"
if [ "$torn" -ne 0 ] || [ "$unfinished" -ne 0 ]; then fail "a killed run broke the folder"; fi
echo ok
