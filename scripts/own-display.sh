#!/usr/bin/env bash
# Runs "$@" on an X server of its own. Tests that drive the pointer and the
# keyboard use it: on a shared server their clicks and keys would reach other
# tests' windows, and other windows would move under theirs.
set -uo pipefail
ready=$(mktemp)
trap 'rm -f "$ready"' EXIT
# The server picks a free display itself and writes its number when it is
# ready for clients.
Xvfb -displayfd 3 -screen 0 1920x1080x24 +extension RANDR -noreset -nolisten tcp 3>"$ready" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 600); do
  [[ -s $ready ]] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "own-display: Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
[[ -s $ready ]] || { echo "own-display: Xvfb not ready after 30 s" >&2; kill "$xvfb"; exit 1; }
export DISPLAY=:$(head -n1 "$ready")
"$@"
rc=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit $rc
