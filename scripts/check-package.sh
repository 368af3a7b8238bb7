#!/usr/bin/env bash
# Builds the Debian package from the release preset (build-release/) and has
# lintian check it: any error or warning fails (tags of the info level are
# shown, not counted). The package is left in build-release/package/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=build-release

cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
rm -rf "$build/package"
if ! (cd "$build" && cpack -G DEB -B "$PWD/package" >cpack.log 2>&1); then
  cat "$build/cpack.log" >&2
  echo "check-package.sh: cpack failed" >&2
  exit 1
fi
shopt -s nullglob
debs=("$build"/package/*.deb)
if [ ${#debs[@]} -ne 1 ]; then
  echo "check-package.sh: expected one .deb in $build/package, found ${#debs[@]}" >&2
  exit 1
fi
echo "lintian ${debs[0]}"
lintian --fail-on error,warning --display-info "${debs[0]}"
