#!/usr/bin/env bash
# Builds the player (optimised) and starts it; under Xvfb when no display is
# set. Arguments go to the player (e.g. -ui, -quickexit, -w 500).
set -euo pipefail
cd "$(dirname "$0")/.."
# A second player would refuse to start anyway, after the build; and a
# script waiting for an answer would take the running one's for ours.
# Read from /proc: on a fresh machine pgrep may not be installed yet.
running=()
for comm in /proc/[0-9]*/comm; do
  if read -r name <"$comm" 2>/dev/null && [[ $name == Orvanta ]]; then
    pid=${comm#/proc/}
    running+=("${pid%/comm}")
  fi
done
if ((${#running[@]})); then
  list=$(printf ', %s' "${running[@]}")
  echo "Orvanta is already running (pid ${list:2}): stop it first (pkill -x Orvanta)" >&2
  exit 1
fi
scripts/deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DORX_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24 +extension RANDR -noreset" build/bin/Orvanta "$@"
fi
exec build/bin/Orvanta "$@"
