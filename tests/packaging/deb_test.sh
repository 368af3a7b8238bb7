#!/usr/bin/env bash
# Builds the Debian package from the built tree with cpack, unpacks it into a
# temporary root with dpkg -x, and checks that the unpacked program runs, that
# the unpacked manual page renders without a warning and that the version is
# the same in the package, the banner, the manual page and the changelog.
# (Whether the package follows Debian policy is lintian's to say:
# scripts/check-package.sh.)
# Usage: deb_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in cpack dpkg dpkg-deb dpkg-parsechangelog dpkg-shlibdeps file groff gzip mandoc; do
  command -v "$tool" >/dev/null || fail "$tool not found; run scripts/install-deps.sh"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The package goes to a directory of this test's own, so that runs of the test
# and a developer's own `cpack` in the build tree do not meet.
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB failed"
fi
shopt -s nullglob
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one .deb, found ${#debs[@]}"
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zarvel ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', want $version"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
# shlibdeps ran: the C and C++ runtime libraries are named.
depends=$(field Depends)
[[ $depends == *libc6* ]] || fail "Depends lacks libc6: '$depends'"
[[ $depends == *libstdc++6* ]] || fail "Depends lacks libstdc++6: '$depends'"

root=$work/root
dpkg -x "$deb" "$root"
for path in usr/bin/zarvel usr/share/man/man1/zarvel.1.gz \
    usr/share/bash-completion/completions/zarvel \
    usr/share/doc/zarvel/copyright usr/share/doc/zarvel/changelog.gz; do
  [ -f "$root/$path" ] || fail "$path missing from the package"
done
grep -q '^License: Expat$' "$root/usr/share/doc/zarvel/copyright" || fail "copyright names no licence"

# The changelog's latest entry is this version.
gzip -dc "$root/usr/share/doc/zarvel/changelog.gz" >"$work/changelog"
changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[ "$changelog_version" = "$version" ] || fail "changelog's latest version is $changelog_version"

# The unpacked program answers -h: the banner on standard output, the usage
# listing on standard error, exit status 0.
program=$root/usr/bin/zarvel
status=0
(cd "$work" && "$program" -h >"$work/out.txt" 2>"$work/err.txt") || status=$?
[ "$status" -eq 0 ] || fail "zarvel -h exited with $status"
rule=" $(printf -- '-%.0s' $(seq 55)) "
expected_banner=$(printf '%s\n ===== zarvel v%s by Taliesko  ===== \n%s' "$rule" "$version" "$rule")
[ "$(cat "$work/out.txt")" = "$expected_banner" ] || {
  cat "$work/out.txt" >&2
  fail "banner differs"
}
[ "$(head -n 1 "$work/err.txt")" = "Usage of $program:" ] || fail "usage listing does not start with its head line"
for option in b d f s t; do
  grep -q -x -- "  -$option string" "$work/err.txt" || fail "usage listing lacks -$option"
done
for option in h i; do
  grep -q -- "^  -$option"$'\t' "$work/err.txt" || fail "usage listing lacks -$option"
done

# The unpacked manual page renders without a single warning, and its title
# line names this version.
page=$work/zarvel.1
gzip -dc "$root/usr/share/man/man1/zarvel.1.gz" >"$page"
grep -q "^\.TH ZARVEL 1 [0-9-]* \"zarvel $version\"" "$page" || fail "manual page names another version"
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1) || fail "groff failed: $warnings"
[ -z "$warnings" ] || fail "groff warnings: $warnings"
warnings=$(mandoc -T lint "$page" 2>&1) || fail "mandoc -T lint: $warnings"
[ -z "$warnings" ] || fail "mandoc warnings: $warnings"
rendered=$(groff -man -Tutf8 -P-cbou "$page" 2>/dev/null)
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" DIAGNOSTICS EXAMPLES FILES SAFETY; do
  grep -q -x "$heading" <<<"$rendered" || fail "manual page lacks the section $heading"
done
echo "ok"
