#!/usr/bin/env bash
# Builds the benchmarks on an optimised build and runs them all (or those
# whose file name matches $1).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORX_BUILD_TESTS=OFF -DORX_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc)"
# Benchmarks that measure against a yardstick print "ROW name ours yardstick
# ratio" lines; they are gathered into one table at the end. The player's
# own benchmarks need an X server (run this under one).
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for b in build-bench/bin/bench_*; do
  [[ -z "${1:-}" || "$b" == *"$1"* ]] || continue
  echo "== $b"
  "$b" --benchmark_counters_tabular=true | tee -a "$out" || echo "$b failed"
done
if grep -q '^ROW ' "$out"; then
  echo
  printf '%-34s %14s %14s %8s\n' measure ours yardstick ratio
  grep '^ROW ' "$out" | while read -r _ name ours yard ratio; do
    printf '%-34s %14s %14s %8s\n' "$name" "$ours" "$yard" "$ratio"
  done
fi
