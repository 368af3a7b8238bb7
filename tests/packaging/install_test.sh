#!/usr/bin/env bash
# `cmake --install` into a temporary prefix puts the program, the manual page
# and the bash completion where the prefix says.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source_dir=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

[ -x "$prefix/bin/zarvel" ] || fail "bin/zarvel missing or not executable"
[ -f "$prefix/share/man/man1/zarvel.1" ] || fail "share/man/man1/zarvel.1 missing"
completion=$prefix/share/bash-completion/completions/zarvel
[ -f "$completion" ] || fail "share/bash-completion/completions/zarvel missing"
cmp -s "$source_dir/doc/zarvel.1" "$prefix/share/man/man1/zarvel.1" || fail "installed manual page differs"
cmp -s "$source_dir/completion/zarvel.bash" "$completion" || fail "installed completion differs"

"$prefix/bin/zarvel" -h >/dev/null 2>&1 || fail "installed program: zarvel -h exited with $?"
echo "ok"
