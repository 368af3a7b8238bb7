#!/usr/bin/env bash
# Checks that every tracked C++ file is formatted as .clang-format says;
# `clang-format -i FILE` formats one.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "check-format.sh: every C++ file is formatted"
