#!/usr/bin/env bash
# Builds and runs every test: all of them on an AddressSanitizer +
# UndefinedBehaviorSanitizer build (display tests under Xvfb), then the
# tests labelled "concurrency" on a ThreadSanitizer build of just what they
# need. Extra arguments go to both ctest runs (e.g. -R log to pick suites).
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

cmake -S . -B build-asan -G Ninja -DORX_SANITIZE=address -DORX_BUILD_BENCH=ON >/dev/null
cmake --build build-asan -j "$jobs"
# -noreset: by default the server resets once its last client has gone,
# and drops any client that connects meanwhile; between two serial process
# tests that is a test's own first connection.
xvfb-run -a -s "-screen 0 1920x1080x24 +extension RANDR -noreset" \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" "$@"

cmake -S . -B build-tsan -G Ninja -DORX_SANITIZE=thread >/dev/null
cmake --build build-tsan -j "$jobs" --target concurrency_tests
# ThreadSanitizer cannot map its shadow memory under a fully randomised
# address space on recent kernels; run it with randomisation off.
setarch "$(uname -m)" -R \
  ctest --test-dir build-tsan -L concurrency --output-on-failure -j "$jobs" "$@"
