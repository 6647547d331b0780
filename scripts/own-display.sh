#!/usr/bin/env bash
# Runs "$@" on an X server of its own. Tests that drive the pointer and the
# keyboard use it: on a shared server their clicks and keys would reach other
# tests' windows, and other windows would move under theirs.
#
# The display number is drawn at random rather than left to the server:
# its lock files lie in the machine's /tmp, and a server in a process
# namespace of its own (scripts/isolated.sh) reads another namespace's lock
# as stale, so every such server would pick :0 and race the others for its
# lock. A number that is taken after all is drawn again.
set -uo pipefail
ready=$(mktemp)
trap 'rm -f "$ready"' EXIT
xvfb=
for _ in $(seq 20); do
  : >"$ready"
  # The server writes the number once it is ready for clients.
  Xvfb ":$(shuf -i 1000-30999 -n 1)" -displayfd 3 -screen 0 1920x1080x24 +extension RANDR -noreset -nolisten tcp \
    3>"$ready" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 600); do
    [[ -s $ready ]] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.05
  done
  [[ -s $ready ]] && break
  if kill -0 "$xvfb" 2>/dev/null; then
    echo "own-display: Xvfb not ready after 30 s" >&2
    kill "$xvfb"
    exit 1
  fi
  xvfb=
done
[[ -n $xvfb ]] || { echo "own-display: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$ready")
"$@"
rc=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit $rc
