#!/usr/bin/env bash
# show-day.sh [MINUTES] [SEED]
#
# A long day of show work at random (tests/player/show_day.py: desks,
# editors, playlist and project work, info streams, uploads and transfers)
# against the AddressSanitizer build of the player, to run before a show
# is stopped for good: 10 minutes unless told, from a fresh seed unless
# given one. The seed is printed first; the same seed replays the day's
# choices. Ends with 0 when the day was clean. Needs what scripts/test.sh
# installs; builds the player in build-asan/ (ORX_SHOW_DAY_TREE names
# another sanitizer tree).
set -uo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
seed=${2:-}
tree=${ORX_SHOW_DAY_TREE:-build-asan}
export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if [[ ! -f $tree/build.ninja ]]; then
  cmake -S . -B "$tree" -G Ninja -DORX_SANITIZE=address -DORX_BUILD_BENCH=OFF -DORX_WERROR=ON || exit
fi
nice cmake --build "$tree" --target Orvanta Orvanta_Service || exit
args=(--player "$PWD/$tree/bin/Orvanta" --seconds $((minutes * 60)))
if [[ -n $seed ]]; then
  args+=(--seed "$seed")
fi
# A namespace of its own where the machine allows it: the day's player then
# sits beside any other on this machine.
launcher=(scripts/isolated.sh --display)
if ! scripts/isolated.sh --check >/dev/null 2>&1; then
  launcher=(scripts/own-display.sh)
fi
# The Debian interpreter carries the Debian python3-websockets; one earlier
# on the path may not.
python=/usr/bin/python3
[[ -x $python ]] || python=python3
exec "${launcher[@]}" "$python" tests/player/show_day.py "${args[@]}"
