#!/usr/bin/env bash
# Builds zarvel with warnings as errors and runs every test (the default
# preset: build/, with the compile database that clang-tidy reads).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs"
ctest --preset default -j"$jobs"
