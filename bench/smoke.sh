#!/usr/bin/env bash
# CI smoke run of the benchmarks: builds them, runs every micro-benchmark
# briefly and the whole-run benchmark once on a tiny corpus. It checks that
# they build and run, never how fast: there are no timing assertions.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-bench
work=$(mktemp -d "${TMPDIR:-/tmp}/zarvel-smoke.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --preset bench >/dev/null
cmake --build --preset bench -j"$(nproc)" >/dev/null

if [ -x "$build/bench/zarvel_bench" ]; then
  "$build/bench/zarvel_bench" --benchmark_min_time=0.01 --benchmark_color=false
else
  echo "Google Benchmark not found (Debian package libbenchmark-dev): micro-benchmarks skipped"
fi

ZARVEL_BENCH_BUILD=$build bash bench/run.sh --count 200 --runs 1 --cold-runs 1 --dir "$work"
echo "benchmark smoke run: done"
