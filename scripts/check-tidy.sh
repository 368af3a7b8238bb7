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
#
# The checks run in two passes, between them every enabled check over every
# file. Most checks look at each declaration and statement wherever it is,
# and most of their time goes to the headers every file includes: they run
# over the unity build's translation units (DIR/tidy-unity, configured
# here), eight files sharing one pass over those headers. The checks that
# ask whether code is in the file being checked run over each file on its
# own: the static analyzer (which follows paths only through the main
# file's functions), the unused using- and alias-declaration checks and the
# redundant-#if check (main file only), the forward-declaration check
# (whose finding a use in another file of the unit would hide), the check of
# global names in headers (any file but the main one), and the check of
# #include "x.cpp", which the unity sources are made of. A file the unity
# build compiles alone gets every check in one run. Each file is also
# compiled alone, so that one that compiles only beside others fails.
#
# A translation unit clang-tidy found nothing in is not checked again while
# what it would read is the same: its key is the hash of its preprocessed
# text (clang's preprocessor with its own command: the file and every header
# it includes, comments and so NOLINT marks kept), its command, its pass and
# checks, the clang-tidy program and every .clang-tidy, the checkout's path
# taken out so that another clone of the same code finds the same keys. The
# keys of clean units are kept in ZARVEL_TIDY_CACHE (default
# ~/.cache/zarvel-tidy), and those unused for 30 days are removed; with an
# empty cache every unit is checked. A unit whose text cannot be
# preprocessed is checked every time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
if [ $# -eq 0 ]; then
  # One command a file, also where a CI run left build/ a unity build.
  cmake --preset default -DCMAKE_UNITY_BUILD=OFF >/dev/null
  db=build
else
  db=$1
fi
[ -f "$db/compile_commands.json" ] || { echo "check-tidy.sh: no $db/compile_commands.json" >&2; exit 2; }
db=$(realpath "$db")
root=$PWD
cache=${ZARVEL_TIDY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zarvel-tidy}
mkdir -p "$cache"
find "$cache" -type f -mtime +30 -delete 2>/dev/null || true
work=$db/tidy
rm -rf "$work"
mkdir -p "$work"
tidy_program=$(command -v clang-tidy)
# The unity build's units, from a configure of its own: nothing else writes there.
unity=$db/tidy-unity
cmake --preset default -B "$unity" -DCMAKE_UNITY_BUILD=ON >/dev/null

# The checks of each pass, by name: those that look at the main file, and
# the rest.
alone_checks='^(clang-analyzer-.*|misc-unused-using-decls|misc-unused-alias-decls|readability-redundant-preprocessor|bugprone-forward-declaration-namespace|google-global-names-in-headers|bugprone-suspicious-include)$'
"$tidy_program" --list-checks | sed -n 's/^    //p' >"$work/checks"
{ echo -n '-*'; grep -E "$alone_checks" "$work/checks" | sed 's/^/,/' | tr -d '\n'; } >"$work/alone.checks"
{ echo -n '-*'; grep -Ev "$alone_checks" "$work/checks" | sed 's/^/,/' | tr -d '\n'; } >"$work/together.checks"
{ echo -n '-*'; sed 's/^/,/' "$work/checks" | tr -d '\n'; } >"$work/whole.checks"

# What every key shares: the program and the configurations it reads.
{
  "$tidy_program" --version
  sha256sum <"$(readlink -f "$tidy_program")"
  find . -path './build*' -prune -o -name .clang-tidy -print | LC_ALL=C sort | xargs cat
} | sha256sum | cut -d' ' -f1 >"$work/salt"

# One entry a unit: N.file, N.db (the database that holds its command),
# N.pass, and N.pp, the arguments that preprocess it, NUL-separated. Alone:
# each file of DIR's database (the first command of a file listed twice, as
# clang-tidy takes it) that a unit of the unity database holds; together:
# each such unit; whole: each other file of DIR's database.
/usr/bin/python3 - "$db" "$unity" "$work" <<'PY'
import json, os, re, shlex, sys

db, unity, work = sys.argv[1:]
count = 0

def entries_of(folder):
    with open(os.path.join(folder, "compile_commands.json")) as f:
        return json.load(f)

def path_of(entry):
    return os.path.normpath(os.path.join(entry["directory"], entry["file"]))

def emit(entry, folder, kind):
    global count
    args = entry.get("arguments") or shlex.split(entry["command"])
    pp, skip = ["clang++"], False
    for arg in args[1:]:
        if skip:
            skip = False
        elif arg == "-o":
            skip = True
        elif arg != "-c" and not arg.startswith("-o"):
            pp.append(arg)
    for name, text in (("file", path_of(entry)), ("db", folder), ("pass", kind)):
        with open(os.path.join(work, "%d.%s" % (count, name)), "w") as out:
            out.write(text)
    with open(os.path.join(work, "%d.pp" % count), "wb") as out:
        out.write(b"".join(a.encode() + b"\0" for a in [entry["directory"]] + pp +
                           ["-E", "-C", "-o", "-"]))
    count += 1

alone, seen = [], set()
for entry in entries_of(db):
    if path_of(entry) not in seen:
        seen.add(path_of(entry))
        alone.append(entry)
# A file the unity build compiles on its own, or not at all, gets every
# check in one run over it.
together = set()
for entry in entries_of(unity):
    path = path_of(entry)
    if "/Unity/unity_" in path:
        with open(path) as f:
            together.update(os.path.normpath(m) for m in re.findall(r'^#include "([^"]+)"', f.read(), re.M))
        emit(entry, unity, "together")
for entry in alone:
    emit(entry, db, "alone" if path_of(entry) in together else "whole")
PY

# check_one N: the key of unit N; clang-tidy over it unless the cache holds
# the key. N.status gets its exit status, N.log its findings.
check_one() {
  set -o pipefail
  local n=$1 file pp key= pass checks unit_db
  file=$(cat "$work/$n.file")
  unit_db=$(cat "$work/$n.db")
  pass=$(cat "$work/$n.pass")
  checks=$(cat "$work/$pass.checks")
  mapfile -d '' pp <"$work/$n.pp"
  if key=$({
    cat "$work/salt"
    printf '%s\0' "$pass" "$checks" "${pp[@]:1}"
    (cd "${pp[0]}" && "${pp[@]:1}" 2>/dev/null)
  } | sed "s|$root|@ROOT@|g" | sha256sum | cut -d' ' -f1); then
    if [ -e "$cache/$key" ]; then
      touch "$cache/$key"
      echo cached >"$work/$n.status"
      return 0
    fi
  else
    key=
  fi
  local status=0
  "$tidy_program" -p="$unit_db" --checks="$checks" -quiet "$file" >"$work/$n.log" 2>&1 || status=$?
  if [ "$status" -eq 0 ] && [ -n "$key" ]; then touch "$cache/$key"; fi
  echo "$status" >"$work/$n.status"
}
export -f check_one
export work cache root tidy_program

count=$(find "$work" -name '*.file' | wc -l)
files=$(sort -u "$work"/*.file | grep -vc '/Unity/unity_' || true)
seq 0 $((count - 1)) | xargs -P "$(nproc 2>/dev/null || echo 2)" -I{} bash -c 'check_one {}'

failed=0
cached=0
: >"$db/clang-tidy.log"
for ((n = 0; n < count; n++)); do
  status=$(cat "$work/$n.status" 2>/dev/null || echo missing)
  case "$status" in
    cached) cached=$((cached + 1)) ;;
    0) cat "$work/$n.log" >>"$db/clang-tidy.log" ;;
    *)
      failed=$((failed + 1))
      { echo "== $(cat "$work/$n.file"), $(cat "$work/$n.pass") (status $status)"; cat "$work/$n.log" 2>/dev/null; } >>"$db/clang-tidy.log" ;;
  esac
done
echo "$((count - cached)) of $count units checked ($files files, alone and in unity units), $cached unchanged since a clean check" \
  >"$db/tidy-summary"
if [ "$failed" -ne 0 ]; then
  grep -E '(warning|error): ' "$db/clang-tidy.log" | sort -u >&2 || cat "$db/clang-tidy.log" >&2
  echo "check-tidy.sh: clang-tidy findings in $failed files (log: $db/clang-tidy.log)" >&2
  exit 1
fi
echo "check-tidy.sh: no findings ($(cat "$db/tidy-summary"))"
