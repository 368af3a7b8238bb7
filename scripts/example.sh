#!/usr/bin/env bash
# Builds zarvel (the release preset, build-release/: the program alone),
# makes a small folder of example torrents in ./example and moves those on the
# old tracker to a new one, showing the report before and after and the
# backup copies left behind. It installs only what building needs: a
# compiler, CMake, make and the SQLite headers.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh build
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc 2>/dev/null || echo 2)" --target zarvel >/dev/null

rm -rf example
mkdir -p example/torrents
cd example

# bstr TEXT: TEXT as a bencoded byte string.
bstr() { printf '%d:%s' "${#1}" "$1"; }

# torrent FILE ANNOUNCE NAME LENGTH: a single-file torrent with one piece hash.
torrent() {
  local info
  info="d6:lengthi$4e4:name$(bstr "$3")12:piece lengthi262144e6:pieces$(bstr 'abcdefghij0123456789')e"
  {
    printf 'd8:announce%s' "$(bstr "$2")"
    printf '7:comment%s' "$(bstr 'example torrent')"
    printf '10:created by%s' "$(bstr 'zarvel example')"
    printf '13:creation datei1562745600e'
    printf '4:info%se' "$info"
  } >"torrents/$1"
}

torrent "debian.torrent" "http://old.tracker.example/announce" "debian.iso" 1048576
torrent "photos.torrent" "https://old.tracker.example/announce" "photos.zip" 524288
torrent "other.torrent" "udp://elsewhere.example:6969/announce" "other.bin" 4096

run() { echo "\$ $*"; "$@"; echo; }

run ../build-release/zarvel -i -s torrents
run ../build-release/zarvel -s torrents -b backup -f http://old.tracker.example/announce -t https://new.tracker.example/announce
run ../build-release/zarvel -i -s torrents
echo "\$ ls backup"
ls backup
