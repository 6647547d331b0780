#!/usr/bin/env bash
# Builds and runs every test: all of them on an AddressSanitizer +
# UndefinedBehaviorSanitizer build (display tests under Xvfb), then the
# tests labelled "concurrency" on a ThreadSanitizer build of just what they
# need; and builds, without running, the optimised tree scripts/run.sh and
# scripts/bench.sh build, with its tests and benchmarks, since only its links
# drop a library nobody named (the compiler links with --as-needed there).
# Every tree is built with warnings as errors. Extra arguments go to both
# ctest runs (e.g. -R log to pick suites). With CI=true a test that skipped
# a case fails the command.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

jobs=$(nproc)
# The compiler cache (CMake puts ccache in front of the compilers when it is
# installed) lives in the user's cache folder, so a second run compiles only
# what changed; paths below this folder are hashed relative to it, so clones
# elsewhere share it.
export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp

# Under CI a skipped test is a fault of the machine or of the test: what it
# was meant to check went unchecked.
noSkips() {
  [[ "${CI:-}" == true ]] || return 0
  local skipped
  skipped=$(grep -o '<testcase name="[^"]*"[^>]*status="notrun"' "$1/ctest-junit.xml" |
    sed 's/<testcase name="\([^"]*\)".*/\1/' || true)
  if [[ -n "$skipped" ]]; then
    echo "Skipped under CI ($1):" $skipped >&2
    return 1
  fi
}

# The benchmarks are built by the optimised tree below, where they are run.
cmake -S . -B build-asan -G Ninja -DORX_SANITIZE=address -DORX_BUILD_BENCH=OFF -DORX_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"

# The other two trees build while the sanitizer tests run, much of whose
# time goes to waiting on players and servers; at the lowest priority, so
# the tests keep the processors they ask for. The optimised tree has the
# flags of scripts/run.sh and scripts/bench.sh, so their objects come from
# the compiler cache and theirs from this one.
others_log=$(mktemp)
setsid -w bash -c "
  cmake -S . -B build-tsan -G Ninja -DORX_SANITIZE=thread -DORX_WERROR=ON >/dev/null &&
  nice -n 19 cmake --build build-tsan -j $jobs --target concurrency_tests &&
  cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DORX_BUILD_BENCH=ON -DORX_WERROR=ON \
    -DORX_LINK_CHECK=ON >/dev/null &&
  nice -n 19 cmake --build build-rel -j $jobs" >"$others_log" 2>&1 &
others=$!
# The builds end with the command; once they finished there is nothing to end.
trap 'kill -- -"$others" 2>/dev/null || true; rm -f "$others_log"' EXIT

# -noreset: by default the server resets once its last client has gone,
# and drops any client that connects meanwhile; between two display tests
# that is a test's own first connection. (Tests labelled serial get servers
# of their own where the machine gives them namespaces; see
# cmake/OrxTest.cmake.)
xvfb-run -a -s "-screen 0 1920x1080x24 +extension RANDR -noreset" \
  ctest --test-dir build-asan --output-on-failure --output-junit ctest-junit.xml -j "$jobs" "$@"
noSkips build-asan

built=0
wait "$others" || built=$?
cat "$others_log"
[[ $built == 0 ]] || { echo "Building the ThreadSanitizer or the optimised tree failed" >&2; exit "$built"; }

# ThreadSanitizer cannot map its shadow memory under a fully randomised
# address space on recent kernels; run it with randomisation off.
setarch "$(uname -m)" -R \
  ctest --test-dir build-tsan -L concurrency --output-on-failure --output-junit ctest-junit.xml -j "$jobs" "$@"
noSkips build-tsan
