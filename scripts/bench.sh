#!/usr/bin/env bash
# Builds the benchmarks on an optimised build and runs them all (or those
# whose file name matches $1), then prints one table of what the benchmarks
# measured against their yardsticks: every line a benchmark prints as
# "ROW name ours yardstick ratio" becomes a row of it. The display
# benchmarks need an X server with a 1920x1080 screen on $DISPLAY.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORX_BUILD_TESTS=OFF -DORX_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc)"
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
for b in build-bench/bin/bench_*; do
  [[ -z "${1:-}" || "$b" == *"$1"* ]] || continue
  echo "== $b"
  case "$b" in
    # Not Google Benchmark programs: they take no benchmark flags.
    */bench_player | */bench_cue_flood | */bench_playlist_get | */bench_project_load | */bench_sdk_playback | */bench_http)
      "$b" | tee -a "$rows" || echo "$b failed" ;;
    *) "$b" --benchmark_counters_tabular=true | tee -a "$rows" || echo "$b failed" ;;
  esac
done
if grep -q '^ROW ' "$rows"; then
  echo
  echo "== ours against the yardsticks (medians; ratio = ours / yardstick)"
  { echo "name ours yardstick ratio"; grep '^ROW ' "$rows" | cut -d' ' -f2-; } |
    awk '{ printf "%-44s %12s %12s %8s\n", $1, $2, $3, $4 }'
fi
