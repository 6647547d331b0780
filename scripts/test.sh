#!/usr/bin/env bash
# Builds and runs every test: all of them on an AddressSanitizer +
# UndefinedBehaviorSanitizer build (display tests under Xvfb), then the
# tests labelled "concurrency" on a ThreadSanitizer build of just what they
# need; and builds, without running, the optimised tree scripts/run.sh and
# scripts/bench.sh build, with its benchmarks, since only its links drop a
# library nobody named (the compiler links with --as-needed there).
# Every tree is built with warnings as errors. Extra arguments go to both
# ctest runs (e.g. -R log to pick suites). With CI=true a test that skipped
# a case fails the command.
#
# Every phase runs whatever another one did: a failed phase is named in the
# summary at the end, with the time each phase took, and fails the command
# there.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test || exit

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

logs=$(mktemp -d)
started=$SECONDS
summary=()
failed=()

# record NAME RC SECONDS
record() {
  local status=passed
  if [[ $2 == skipped ]]; then
    status="not run"
  elif [[ $2 != 0 ]]; then
    status="FAILED ($2)"
    failed+=("$1")
  fi
  summary+=("$(printf '%-22s %-12s %3d min %02d s' "$1" "$status" $(($3 / 60)) $(($3 % 60)))")
}

# phase NAME COMMAND...: runs it in the foreground and records how it went.
phase() {
  local name=$1 start=$SECONDS rc=0
  shift
  echo "== $name"
  "$@" || rc=$?
  record "$name" "$rc" $((SECONDS - start))
  return "$rc"
}

# background NAME COMMAND...: runs it into its own log; the pid is in $!.
# Its end is picked up by collect.
background() {
  local name=$1
  shift
  (
    start=$SECONDS rc=0
    "$@" >"$logs/$name.log" 2>&1 || rc=$?
    echo "$rc $((SECONDS - start))" >"$logs/$name.status"
  ) &
}

# collect NAME PID: waits for a background phase, records it and shows its
# log when it failed.
collect() {
  wait "$2"
  local rc=1 took=0
  read -r rc took <"$logs/$1.status" || true
  record "$1" "$rc" "$took"
  if [[ $rc != 0 ]]; then
    echo "== $1 failed:" >&2
    cat "$logs/$1.log" >&2
  fi
  return "$rc"
}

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

buildAsan() {
  # The benchmarks are built by the optimised tree below.
  cmake -S . -B build-asan -G Ninja -DORX_SANITIZE=address -DORX_BUILD_BENCH=OFF -DORX_WERROR=ON >/dev/null &&
    cmake --build build-asan -j "$jobs"
}

buildTsan() {
  cmake -S . -B build-tsan -G Ninja -DORX_SANITIZE=thread -DORX_WERROR=ON >/dev/null &&
    nice -n 15 cmake --build build-tsan -j "$jobs" --target concurrency_tests
}

# The flags of scripts/run.sh and scripts/bench.sh, so their objects come
# from the compiler cache and theirs from this one; the test programs are
# left out (see cmake/OrxTest.cmake).
buildRelease() {
  cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DORX_BUILD_BENCH=ON -DORX_WERROR=ON \
    -DORX_LINK_CHECK=ON -DORX_TESTS_IN_ALL=OFF >/dev/null &&
    nice -n 19 cmake --build build-rel -j "$jobs"
}

asanTests() {
  # -noreset: by default the server resets once its last client has gone,
  # and drops any client that connects meanwhile; between two display tests
  # that is a test's own first connection. (Tests labelled serial get
  # servers of their own where the machine gives them namespaces; see
  # cmake/OrxTest.cmake.)
  local rc=0
  xvfb-run -a -s "-screen 0 1920x1080x24 +extension RANDR -noreset" \
    ctest --test-dir build-asan --output-on-failure --output-junit ctest-junit.xml -j "$jobs" "$@" || rc=$?
  noSkips build-asan || rc=1
  return "$rc"
}

tsanTests() {
  # ThreadSanitizer cannot map its shadow memory under a fully randomised
  # address space on recent kernels; run it with randomisation off.
  local rc=0
  setarch "$(uname -m)" -R \
    ctest --test-dir build-tsan -L concurrency --output-on-failure --output-junit ctest-junit.xml -j "$jobs" "$@" ||
    rc=$?
  noSkips build-tsan || rc=1
  return "$rc"
}

# An interrupted command takes its builds along; a failed phase does not.
others=()
trap 'for p in "${others[@]}"; do kill -- -"$p" 2>/dev/null; done; exit 130' INT TERM
trap 'rm -rf "$logs"' EXIT

asan_built=0
phase asan-build buildAsan || asan_built=1

# The other two trees build while the sanitizer tests run, much of whose
# time goes to waiting on players and servers; at a lower priority, so the
# tests keep the processors they ask for. Each in a process group of its
# own, which an interruption ends whole.
set -m
background tsan-build buildTsan
tsan=$!
background release-build buildRelease
release=$!
set +m
others=("$tsan" "$release")

if [[ $asan_built == 0 ]]; then
  phase asan-tests asanTests "$@"
else
  record asan-tests skipped 0
fi

if collect tsan-build "$tsan"; then
  phase tsan-tests tsanTests "$@"
else
  record tsan-tests skipped 0
fi
collect release-build "$release"

echo
echo "== summary ($(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s)"
printf '%s\n' "${summary[@]}"
if ((${#failed[@]})); then
  echo "Failed: ${failed[*]}" >&2
  exit 1
fi
