#!/usr/bin/env bash
# Builds the benchmarks on an optimised build and runs them all (or those
# whose file name matches $1).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORX_BUILD_TESTS=OFF -DORX_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc)"
for b in build-bench/bin/bench_*; do
  [[ -z "${1:-}" || "$b" == *"$1"* ]] || continue
  echo "== $b"
  "$b" --benchmark_counters_tabular=true
done
