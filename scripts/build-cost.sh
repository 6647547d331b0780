#!/usr/bin/env bash
# Builds the test trees of one commit from a clean clone, exactly as
# scripts/test.sh builds them (the ASan+UBSan tree, the ThreadSanitizer
# tree's concurrency tests, then the optimised tree with its benchmarks and
# link check, without its test programs) without running any test,
# and prints what the build cost: CPU-seconds (user + system of every
# compiler and linker, children included) and wall time.
#
#   scripts/build-cost.sh [-j N] [--keep DIR] [COMMIT]   (COMMIT: HEAD)
#
# --keep leaves the clone with its two built trees in DIR (which must not
# exist), e.g. to run the tests there.
# The compiler cache is switched off so the figure is that of a first build.
set -euo pipefail

jobs=$(nproc)
keep=
while (($#)); do
  case $1 in
    -j) jobs=$2; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    --keep) keep=$2; shift 2 ;;
    -*) echo "usage: $0 [-j N] [--keep DIR] [COMMIT]" >&2; exit 2 ;;
    *) break ;;
  esac
done
rev=${1:-HEAD}

repo=$(cd "$(dirname "$0")/.." && git rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse --verify "$rev^{commit}")
"$repo/scripts/deps.sh" test

work=$(mktemp -d "${TMPDIR:-/tmp}/orx-build-cost.XXXXXX")
trap 'rm -rf "$work"' EXIT
src=$work/src
if [[ -n $keep ]]; then
  [[ ! -e $keep ]] || { echo "$keep exists" >&2; exit 2; }
  src=$keep
fi
git clone --quiet --no-checkout "$repo" "$src"
git -C "$src" checkout --quiet --detach "$commit"
cd "$src"

export CCACHE_DISABLE=1
log=$work/build.log
TIMEFORMAT='%R %U %S'
if ! { time {
  cmake -S . -B build-asan -G Ninja -DORX_SANITIZE=address -DORX_BUILD_BENCH=OFF -DORX_WERROR=ON &&
    cmake --build build-asan -j "$jobs" &&
    cmake -S . -B build-tsan -G Ninja -DORX_SANITIZE=thread -DORX_WERROR=ON &&
    cmake --build build-tsan -j "$jobs" --target concurrency_tests &&
    cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DORX_BUILD_BENCH=ON -DORX_WERROR=ON \
      -DORX_LINK_CHECK=ON -DORX_TESTS_IN_ALL=OFF &&
    cmake --build build-rel -j "$jobs"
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
