#!/usr/bin/env bash
# isolated.sh [--display] PROGRAM [ARGS...]
# isolated.sh --check
#
# Runs PROGRAM in process-ID and network namespaces of its own, with a
# runtime folder of its own: the programs it starts are the only ones of
# their image name it can see (the player and the service refuse to start,
# or act, on another of their name), their instance locks (lock files in the
# runtime folder) are theirs, and the ports it listens on, the defaults
# included, are its own. With --display it
# also gets an X server of its own (scripts/own-display.sh), so its windows,
# tray and screenshots are not another test's. Tests that would otherwise
# have to run one at a time then run side by side.
#
# --check ends with 0 where the machine allows such namespaces.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
isolate=(unshare --pid --fork --mount-proc --net --kill-child)
# A plain user may not make those namespaces, but may make them inside a
# user namespace of its own, where it is root (Debian allows that by
# default): without it the tests would run one at a time.
if [[ $(id -u) != 0 ]]; then
  isolate=(unshare --user --map-root-user --pid --fork --mount-proc --net --kill-child)
fi

if [[ ${1:-} == --check ]]; then
  exec "${isolate[@]}" ip link set lo up
fi
launcher=()
if [[ ${1:-} == --display ]]; then
  launcher=("$here/own-display.sh")
  shift
fi
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
# The shell stays the namespace's first process: it takes back the programs
# orphaned inside (a test's players, the service's), and when it ends the
# kernel ends whatever is left in there.
XDG_RUNTIME_DIR=$runtime "${isolate[@]}" bash -c '
  ip link set lo up || { echo "isolated: no loopback in the new network" >&2; exit 1; }
  "$@" &
  wait $!' isolated "${launcher[@]}" "$@"
