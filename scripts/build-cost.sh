#!/usr/bin/env bash
# Builds the test trees of one commit from a clean clone, exactly as
# scripts/test.sh builds them (the ASan+UBSan tree with the benchmarks, then
# the ThreadSanitizer tree's concurrency tests) without running any test,
# and prints what the build cost: CPU-seconds (user + system of every
# compiler and linker, children included) and wall time.
#
#   scripts/build-cost.sh [-j N] [COMMIT]     (COMMIT defaults to HEAD)
#
# The compiler cache is switched off so the figure is that of a first build.
set -euo pipefail

jobs=$(nproc)
if [[ ${1:-} == -j ]]; then
  jobs=$2
  shift 2
elif [[ ${1:-} == -j* ]]; then
  jobs=${1#-j}
  shift
fi
rev=${1:-HEAD}

repo=$(cd "$(dirname "$0")/.." && git rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse --verify "$rev^{commit}")
"$repo/scripts/deps.sh" test

work=$(mktemp -d "${TMPDIR:-/tmp}/orx-build-cost.XXXXXX")
trap 'rm -rf "$work"' EXIT
git clone --quiet --no-checkout "$repo" "$work/src"
git -C "$work/src" checkout --quiet --detach "$commit"
cd "$work/src"

export CCACHE_DISABLE=1
log=$work/build.log
TIMEFORMAT='%R %U %S'
if ! { time {
  cmake -S . -B build-asan -G Ninja -DORX_SANITIZE=address -DORX_BUILD_BENCH=ON &&
    cmake --build build-asan -j "$jobs" &&
    cmake -S . -B build-tsan -G Ninja -DORX_SANITIZE=thread &&
    cmake --build build-tsan -j "$jobs" --target concurrency_tests
} >"$log" 2>&1; } 2>"$work/time"; then
  tail -n 40 "$log" >&2
  echo "build of $commit failed" >&2
  exit 1
fi

read -r wall user sys <"$work/time"
printf 'commit       %s\n' "$(git log -1 --format='%h %s' "$commit")"
printf 'jobs         %s\n' "$jobs"
awk -v u="$user" -v s="$sys" -v w="$wall" 'BEGIN {
  printf "cpu-seconds  %.0f (user %.0f + sys %.0f)\nwall         %.0f s\n", u + s, u, s, w
}'
