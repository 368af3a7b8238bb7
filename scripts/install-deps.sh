#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, where missing.
set -euo pipefail

packages=(cmake g++ libgtest-dev libbenchmark-dev transmission-cli mktorrent clang libclang-rt-14-dev
  dpkg-dev file groff-base mandoc time python3 libsqlite3-dev clang-format clang-tidy lintian
  qbittorrent-nox transmission-daemon rtorrent deluged deluge-console curl python3-libtorrent
  procps util-linux strace xfsprogs e2fsprogs hyperfine)
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
