#!/usr/bin/env bash
# A power cut, simulated, during and after a change run: the torrent folder
# lies on an ext4 image mounted through a loop device, and at a random
# instant the file system is shut down without flushing its journal
# (`xfs_io -x -c shutdown`), which drops whatever was not made durable, as a
# power cut does. After mounting it again: every torrent holds its old bytes
# or its new ones, new only with its complete old bytes in the backup folder;
# and when the summary had been printed before the cut, every torrent it
# counted as changed holds its new bytes.
# Skips (status 77) where loop devices cannot be mounted.
# Usage: power_cut_test.sh ZARVEL
# shellcheck source=tests/crash/lib.sh
source "$(dirname "$0")/lib.sh"
zarvel=$(realpath "$1")
require_tools "$PYTHON" mkfs.ext4 xfs_io mount umount
make_scratch

skip() {
  echo "SKIP: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "mounting a file system image needs root"

make_fixture "$SCRATCH/old" --small 2000
make_reference "$zarvel" "$SCRATCH/old" "$SCRATCH/new"
image=$SCRATCH/ext4.img
mnt=$SCRATCH/mnt
logs=$SCRATCH/logs
work=$mnt/w
mkdir -p "$mnt" "$logs"

unmount() {
  local _
  for _ in 1 2 3 4 5; do
    mountpoint -q "$mnt" || return 0
    umount "$mnt" 2>/dev/null && return 0
    sleep 0.2
  done
  fail "cannot unmount $mnt"
}
trap 'unmount; cleanup_scratch' EXIT

# A fresh file system holding the fixture, on disk before the run starts.
prepare() {
  unmount
  rm -f "$image"
  truncate -s 256M "$image"
  mkfs.ext4 -q -F "$image"
  local why
  why=$(mount -o loop "$image" "$mnt" 2>&1) || skip "cannot mount an ext4 image through a loop device: $why"
  reset_work "$work" "$SCRATCH/old"
  sync -f "$work"
}

prepare
report=$(run_signalled "$work" "$logs" "$zarvel")
length=$(report_value "$report" elapsed)
echo "a whole run on the image takes ${length}s"
verify_state "$work" "$SCRATCH/old" "$SCRATCH/new" --all-new --no-temps --stdout "$logs/out" \
  --stderr "$logs/err" || fail "an uncut run on the image left the folder wrong"
why=$(xfs_io -x -c shutdown "$mnt" 2>&1) || skip "the file system refuses to shut down: $why"

failures=0
# cut AT [--after-exit]: one run, its file system shut down AT seconds after
# the start (or after its end).
cut() {
  local at=$1 report faults before
  shift
  prepare
  report=$(run_signalled "$work" "$logs" "$zarvel" --at "$at" "$@" \
    --then "xfs_io -x -c shutdown '$mnt'")
  unmount
  mount -o loop "$image" "$mnt"
  before=$(report_value "$report" summary)
  echo "cut at ${at}s${1:+ after the end}: $(report_value "$report" status | sed 's/^/status /')," \
    "summary printed before the cut: $before"
  local printed=()
  [ "$before" = yes ] && printed=(--stdout "$logs/out" --stderr "$logs/err")
  if faults=$(verify_state "$work" "$SCRATCH/old" "$SCRATCH/new" --tell "${printed[@]}"); then
    echo "    $faults"
  else
    failures=$((failures + 1))
    sed 's/^/    /' <<<"$faults"
  fi
}

for _ in 1 2 3; do
  cut "$(random_between "$(awk -v t="$length" 'BEGIN { print t * 0.05 }')" "$length")"
done
cut "$(random_between 0 0.05)" --after-exit
cut "$(random_between 0.1 0.5)" --after-exit
cut "$(random_between 1 2)" --after-exit

[ "$failures" -eq 0 ] || fail "$failures cuts broke the guarantees"
echo ok
