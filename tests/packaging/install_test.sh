#!/usr/bin/env bash
# `cmake --install` into a temporary prefix puts the program, the manual page
# (compressed), the bash completion, the copyright file and the changelog
# (compressed) where the prefix says.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source_dir=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

[ -x "$prefix/bin/zarvel" ] || fail "bin/zarvel missing or not executable"
page=$prefix/share/man/man1/zarvel.1.gz
[ -f "$page" ] || fail "share/man/man1/zarvel.1.gz missing"
completion=$prefix/share/bash-completion/completions/zarvel
[ -f "$completion" ] || fail "share/bash-completion/completions/zarvel missing"
docs=$prefix/share/doc/zarvel
[ -f "$docs/copyright" ] || fail "share/doc/zarvel/copyright missing"
[ -f "$docs/changelog.gz" ] || fail "share/doc/zarvel/changelog.gz missing"
gzip -dc "$page" | cmp -s "$source_dir/doc/zarvel.1" - || fail "installed manual page differs"
gzip -dc "$docs/changelog.gz" | cmp -s "$source_dir/packaging/changelog" - ||
  fail "installed changelog differs"
cmp -s "$source_dir/completion/zarvel.bash" "$completion" || fail "installed completion differs"

"$prefix/bin/zarvel" -h >/dev/null 2>&1 || fail "installed program: zarvel -h exited with $?"
echo "ok"
