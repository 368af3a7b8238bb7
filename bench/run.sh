#!/usr/bin/env bash
# Whole-run benchmark of zarvel on a generated corpus of torrent files.
#
#   bench/run.sh [--count N] [--runs R] [--big] [--dir DIR] [--seed S] [--clean]
#
# Times, on the same corpus and in rounds so that noise spreads evenly:
#   change   zarvel change mode, making every backup
#   tredit   transmission-edit -r OLD NEW over the same files (in place, no backup)
#   floor    a plain copy of the corpus into two directories (every byte read
#            once and written twice: the least the job needs)
#   report   zarvel -i, standard output to /dev/null
#   cat      reading every file once (cat to /dev/null)
# and prints each one's median and min-max wall time, zarvel's peak resident
# memory, and the ratios against the targets. With --big the change and report
# runs are repeated on a corpus ten times as large (disk: about 25 KB per
# torrent, twice over) to compare the time per torrent. The corpora stay in
# DIR (default $TMPDIR/zarvel-bench) for the next run; --clean removes them.
#
# Every timed run does the same work: the runs alternate between moving the
# torrents from OLD to NEW and back, and the backup and copy directories are
# removed, and dirty pages written out (sync), before each run, outside the
# timed part. The page cache is warm for every contender alike.
#
# Needs bash, coreutils, findutils, GNU time (Debian package time) for the
# memory figures and transmission-edit (Debian package transmission-cli); both
# are optional, their rows are skipped when missing. scripts/install-deps.sh
# installs them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

count=20000
runs=5
big=0
clean=0
seed=1
work=${TMPDIR:-/tmp}/zarvel-bench
build=${ZARVEL_BENCH_BUILD:-build-release}

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; }

while [ $# -gt 0 ]; do
  case "$1" in
    --count) count=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --big) big=1; shift ;;
    --dir) work=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --clean) clean=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
done

old_host=tracker-old.example.org
new_host=tracker-new.example.org
old_url=http://$old_host/announce
new_url=http://$new_host/announce

# ---- build -------------------------------------------------------------------
build_tools() {
  cmake -S "$root" -B "$root/$build" -DCMAKE_BUILD_TYPE=Release -DZARVEL_BUILD_TESTS=OFF >/dev/null
  cmake --build "$root/$build" -j"$(nproc)" --target zarvel >/dev/null
  zarvel=$root/$build/zarvel
  # The generator is a bench target only where Google Benchmark is found;
  # it needs nothing but the standard library, so the compiler alone will do.
  if cmake --build "$root/$build" -j"$(nproc)" --target zarvel_make_corpus >/dev/null 2>&1; then
    make_corpus=$root/$build/bench/zarvel_make_corpus
  else
    make_corpus=$root/$build/zarvel_make_corpus
    "${CXX:-c++}" -std=c++20 -O2 -o "$make_corpus" "$root/bench/make_corpus.cpp"
  fi
}

# ---- timing ------------------------------------------------------------------
have_time=0
[ -x /usr/bin/time ] && have_time=1
have_tredit=0
command -v transmission-edit >/dev/null && have_tredit=1

# measure NAME COMMAND...: runs the command once, output thrown away, and
# appends its wall time in seconds (and peak RSS in KiB, where GNU time is
# there) to the sample files of NAME.
measure() {
  local name=$1
  shift
  local rss_file=$work/.rss start end
  start=$EPOCHREALTIME
  if [ "$have_time" = 1 ]; then
    /usr/bin/time -f %M -o "$rss_file" "$@" >/dev/null 2>&1
  else
    "$@" >/dev/null 2>&1
  fi
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f\n", e - s }' >>"$work/.t.$name"
  if [ "$have_time" = 1 ]; then tail -n 1 "$rss_file" >>"$work/.m.$name"; fi
}

# stats FILE: "median min max" of the numbers in FILE.
stats() {
  sort -g "$1" | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.6f %.6f %.6f\n", m, v[1], v[NR] }'
}

median() { stats "$1" | cut -d' ' -f1; }

# ---- the contenders ----------------------------------------------------------
# The corpus stands on OLD or NEW; each change run moves it to the other one.
state_from=$old_url
state_to=$new_url
flip() {
  local t=$state_from
  state_from=$state_to
  state_to=$t
}
host_of() { local u=${1#*://}; echo "${u%%/*}"; }

run_change() {  # N
  rm -rf "$work/backup-$1"
  sync
  measure "change-$1" "$zarvel" -s "$work/corpus-$1" -b "$work/backup-$1" -f "$state_from" -t "$state_to"
  flip
}

run_tredit() {  # N
  sync
  measure "tredit-$1" sh -c 'find "$1" -name "*.torrent" -print0 | xargs -0 transmission-edit -r "$2" "$3"' \
    sh "$work/corpus-$1" "$(host_of "$state_from")" "$(host_of "$state_to")"
  flip
}

run_floor() {  # N
  rm -rf "$work/copy-a-$1" "$work/copy-b-$1"
  sync
  measure "floor-$1" sh -c 'cp -r "$1" "$2" && cp -r "$1" "$3"' \
    sh "$work/corpus-$1" "$work/copy-a-$1" "$work/copy-b-$1"
  rm -rf "$work/copy-a-$1" "$work/copy-b-$1"
}

run_report() {  # N
  sync
  measure "report-$1" "$zarvel" -i -s "$work/corpus-$1" -b "$work/backup-$1"
}

run_cat() {  # N
  measure "cat-$1" sh -c 'find "$1" -name "*.torrent" -print0 | xargs -0 cat' sh "$work/corpus-$1"
}

# ---- corpus ------------------------------------------------------------------
make_corpus_of() {  # N
  local dir=$work/corpus-$1 stamp="seed $seed count $1"
  if [ -f "$dir.stamp" ] && [ "$(cat "$dir.stamp")" = "$stamp" ]; then
    return
  fi
  rm -rf "$dir" "$dir.stamp" "$dir.info"
  echo "generating $1 torrents into $dir"
  "$make_corpus" "$seed" "$1" "$old_url" "$dir" >"$dir.info"
  echo "$stamp" >"$dir.stamp"
}

# The generator writes the old tracker with http:// and https://, and an
# earlier invocation may have left the corpus on NEW. Bring it to OLD, written
# in one form, so that every timed run starts from the same bytes.
settle_corpus() {  # N
  local dir=$work/corpus-$1
  "$zarvel" -s "$dir" -b "$work/backup-$1" -f "$new_url" -t "$old_url" >/dev/null 2>&1
  "$zarvel" -s "$dir" -b "$work/backup-$1" -f "$old_url" -t "$new_url" >/dev/null 2>&1
  "$zarvel" -s "$dir" -b "$work/backup-$1" -f "$new_url" -t "$old_url" >/dev/null 2>&1
  state_from=$old_url
  state_to=$new_url
}

corpus_facts() {  # N -> "files bytes largest"
  find "$work/corpus-$1" -name '*.torrent' -printf '%s\n' |
    awk '{ n++; t += $1; if ($1 > m) m = $1 } END { printf "%.0f %.0f %.0f\n", n, t, m }'
}

matched_of() {  # N: the summary's Files Matched of one change run
  local out
  out=$("$zarvel" -s "$work/corpus-$1" -b "$work/backup-$1" -f "$state_from" -t "$state_to" 2>/dev/null)
  flip
  echo "$out" | awk '/Files Matched:/ { print $NF }'
}

# ---- report ------------------------------------------------------------------
row() {  # LABEL NAME
  local file=$work/.t.$2
  [ -s "$file" ] || return 0
  read -r med lo hi < <(stats "$file")
  local rss=""
  if [ -s "$work/.m.$2" ]; then
    rss=$(stats "$work/.m.$2" | awk '{ printf "peak RSS %.1f MiB", $3 / 1024 }')
  fi
  printf '  %-34s median %8.3f s  (min %.3f, max %.3f)  %s\n' "$1" "$med" "$lo" "$hi" "$rss"
}

ratio() {  # LABEL NUMERATOR DENOMINATOR TARGET_TEXT TARGET_LIMIT
  [ -s "$work/.t.$2" ] && [ -s "$work/.t.$3" ] || return 0
  local a b
  a=$(median "$work/.t.$2")
  b=$(median "$work/.t.$3")
  awk -v l="$1" -v a="$a" -v b="$b" -v t="$4" -v lim="$5" 'BEGIN {
    r = a / b
    printf "  %-34s %6.3f x   target %s  %s\n", l, r, t, (r <= lim ? "met" : "NOT met") }'
}

# ---- main --------------------------------------------------------------------
mkdir -p "$work"
rm -f "$work"/.t.* "$work"/.m.*
build_tools

sizes=("$count")
[ "$big" = 1 ] && sizes+=($((count * 10)))

echo "machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)," \
  "$(lscpu | awk -F: '/Model name/ { gsub(/^ +/, "", $2); print $2; exit }')"
echo "work directory: $work ($(stat -f -c %T "$work"))"
[ "$have_tredit" = 1 ] || echo "transmission-edit not found (Debian package transmission-cli): its row is skipped"
[ "$have_time" = 1 ] || echo "GNU time not found (Debian package time): no memory figures"

for n in "${sizes[@]}"; do
  make_corpus_of "$n"
  settle_corpus "$n"
  read -r files bytes largest < <(corpus_facts "$n")
  matched=$(matched_of "$n")
  echo "corpus $n: $files files, $((bytes / 1048576)) MiB, largest $((largest / 1024)) KiB, $matched on the old tracker"

  # Warm-up, untimed: brings every file into the page cache and every
  # contender's own output to its steady form.
  run_cat "$n"
  rm -f "$work/.t.cat-$n" "$work/.m.cat-$n"

  small=$([ "$n" = "$count" ] && echo 1 || echo 0)
  for ((r = 1; r <= runs; r++)); do
    run_change "$n"
    if [ "$small" = 1 ] && [ "$have_tredit" = 1 ]; then run_tredit "$n"; fi
    if [ "$small" = 1 ]; then run_floor "$n"; fi
    run_report "$n"
    run_cat "$n"
    printf '\r  round %d of %d done' "$r" "$runs"
  done
  echo
  eval "largest_$n=$largest"
done

echo
echo "results ($runs runs each, wall time):"
for n in "${sizes[@]}"; do
  echo " N = $n"
  row "zarvel change mode, with backups" "change-$n"
  row "transmission-edit -r (no backups)" "tredit-$n"
  row "copy twice (cp -r, two copies)" "floor-$n"
  row "zarvel report mode (-i)" "report-$n"
  row "cat every file" "cat-$n"
done

n=$count
echo
echo "ratios at N = $n (medians):"
ratio "change / transmission-edit" "change-$n" "tredit-$n" "<= 0.35" 0.35
ratio "change / copy-twice floor" "change-$n" "floor-$n" "<= 1.0" 1.0
ratio "report / cat" "report-$n" "cat-$n" "<= 2.0" 2.0

if [ "$have_time" = 1 ]; then
  echo
  echo "peak memory (largest of the runs) against 2 x largest torrent + 4 MiB:"
  for m in "${sizes[@]}"; do
    eval "lg=\$largest_$m"
    for mode in change report; do
      [ -s "$work/.m.$mode-$m" ] || continue
      stats "$work/.m.$mode-$m" | awk -v m="$m" -v mode="$mode" -v lg="$lg" '{
        budget = (2 * lg) / 1024 + 4096
        printf "  N = %-7s %-7s %6.1f MiB   budget %5.1f MiB  %s\n", m, mode, $3 / 1024, budget / 1024,
          ($3 <= budget ? "met" : "NOT met") }'
    done
  done
fi

if [ "$big" = 1 ]; then
  b=$((count * 10))
  echo
  echo "time per torrent, N = $b against N = $count (target <= 1.2 x):"
  for mode in change report; do
    s=$(median "$work/.t.$mode-$count")
    l=$(median "$work/.t.$mode-$b")
    awk -v mode="$mode" -v s="$s" -v l="$l" -v ns="$count" -v nl="$b" 'BEGIN {
      ps = s / ns * 1e6; pl = l / nl * 1e6; r = pl / ps
      printf "  %-7s %7.1f us at %d, %7.1f us at %d: %5.3f x  %s\n", mode, ps, ns, pl, nl, r,
        (r <= 1.2 ? "met" : "NOT met") }'
  done
fi

for n in "${sizes[@]}"; do rm -rf "$work/backup-$n"; done
if [ "$clean" = 1 ]; then
  for n in "${sizes[@]}"; do rm -rf "$work/corpus-$n" "$work/corpus-$n".*; done
fi
