#!/usr/bin/env bash
# Builds the benchmarks on an optimised build and runs them all (or those
# whose file name matches $1), then prints one table of what the benchmarks
# measured against their yardsticks: every line a benchmark prints as
# "ROW name ours yardstick ratio [ours_spread yardstick_spread]" becomes a
# row of it (a spread is half the range over the rounds, in percent of the
# median; "-" where a benchmark gives none). The display benchmarks need an
# X server with a 1920x1080 screen on $DISPLAY. A benchmark that fails (one
# that could not measure) is named after the table and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORX_BUILD_TESTS=OFF -DORX_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc)"
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
failed=()
for b in build-bench/bin/bench_*; do
  [[ -z "${1:-}" || "$b" == *"$1"* ]] || continue
  echo "== $b"
  case "$b" in
    # Not Google Benchmark programs: they take no benchmark flags.
    */bench_player | */bench_cue_flood | */bench_playlist_get | */bench_project_load | */bench_sdk_playback | \
      */bench_http | */bench_mfx)
      "$b" | tee -a "$rows" || failed+=("$b") ;;
    *) "$b" --benchmark_counters_tabular=true | tee -a "$rows" || failed+=("$b") ;;
  esac
done
# Google Benchmark's colours may run into the line after its table.
sed -i 's/\x1b\[[0-9;]*m//g' "$rows"
if grep -q '^ROW ' "$rows"; then
  echo
  echo "== ours against the yardsticks (medians; ratio = ours / yardstick; ± = spread over the rounds, %)"
  { echo "name ours ± yardstick ± ratio"; grep '^ROW ' "$rows" | cut -d' ' -f2- |
      awk '{ print $1, $2, ($5 == "" ? "-" : $5), $3, ($6 == "" ? "-" : $6), $4 }'; } |
    awk '{ printf "%-58s %12s %6s %12s %6s %8s\n", $1, $2, $3, $4, $5, $6 }'
fi
if ((${#failed[@]})); then
  echo
  echo "== failed (measured nothing, or less than asked): ${failed[*]}"
  exit 1
fi
