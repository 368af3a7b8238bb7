#!/usr/bin/env bash
# SIGINT, SIGTERM and SIGHUP at random instants of a run over 5,000 torrents
# stop it cleanly: the files done so far keep their lines, one line says the
# run was interrupted, the summary counts exactly the torrents that now hold
# their new bytes, the exit status is 128 plus the signal's number, and no
# torrent is torn. A second SIGINT right after the first skips none of it.
# Usage: interruption_test.sh ZARVEL
# shellcheck source=tests/crash/lib.sh
source "$(dirname "$0")/lib.sh"
zarvel=$(realpath "$1")
require_tools "$PYTHON"
make_scratch

make_fixture "$SCRATCH/old" --varied --small 5000
make_reference "$zarvel" "$SCRATCH/old" "$SCRATCH/new"
work=$SCRATCH/work

# How long a whole run takes here, so that the signals land inside one.
reset_work "$work" "$SCRATCH/old"
report=$(run_signalled "$work" "$work" "$zarvel")
length=$(report_value "$report" elapsed)
echo "a whole run takes ${length}s"

failures=0
landed=0
# Every torrent of this folder is matched: a whole run saves them all.
saved_in_full=$(find "$SCRATCH/old" -name '*.torrent' | wc -l)
# trial SIGNAL... : one run, the signals sent 1 ms apart at a random instant
# after the first torrent was saved (so surely after the run set up its
# handling of signals, however slow the machine is today).
trial() {
  local at report status number saved faults="" signals=() signal
  for signal in "$@"; do signals+=(--signal "$signal"); done
  at=$(random_between 0 "$(awk -v t="$length" 'BEGIN { print t * 0.6 }')")
  reset_work "$work" "$SCRATCH/old"
  report=$(run_signalled "$work" "$work" "$zarvel" --after-text 'successfully saved file: ' \
    --at "$at" "${signals[@]}")
  status=$(report_value "$report" status)
  number=$(kill -l "${1#SIG}")
  saved=$(grep -c 'successfully saved file: ' "$work/err" || true)
  echo "$* at ${at}s after the first save: status $status$(report_value "$report" killed |
    sed 's/^./, killed by &/'), $saved saved"
  # A signal that came after the last file may let the run end as usual.
  if [ "$(report_value "$report" fired)" != yes ] ||
    { [ "$status" = 0 ] && [ "$saved" = "$saved_in_full" ] && ! grep -q ' interrupted by ' "$work/err"; }; then
    echo "    (the run had done every file before the signal; the instant tells nothing)"
    return
  fi
  landed=$((landed + 1))
  [ "$status" = $((128 + number)) ] || faults+="exit status $status, not $((128 + number))"$'\n'
  grep -q '^Summary: ' "$work/out" || faults+="no summary printed"$'\n'
  if [ "$(grep -c ' interrupted by ' "$work/err" || true)" != 1 ] ||
    ! tail -n 1 "$work/err" | grep -Eq "^[0-9/]{10} [0-9:]{8} interrupted by $1, stopping\$"; then
    faults+="the log does not end with one \"interrupted by $1, stopping\" line"$'\n'
  fi
  faults+=$(verify_state "$work" "$SCRATCH/old" "$SCRATCH/new" --stdout "$work/out" \
    --stderr "$work/err") || true
  if [ -n "$faults" ]; then
    failures=$((failures + 1))
    sed '/^$/d; s/^/    /' <<<"$faults"
  fi
}

for signal in SIGINT SIGTERM SIGHUP; do
  for _ in 1 2 3; do trial "$signal"; done
done
trial SIGINT SIGINT

[ "$failures" -eq 0 ] || fail "$failures interrupted runs went wrong"
[ "$landed" -ge 5 ] || fail "only $landed of 10 signals came before the run had done every file"
echo ok
