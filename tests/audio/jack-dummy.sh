#!/usr/bin/env bash
# Starts or stops a JACK server on the dummy driver, so that audio tests
# play in real time without a sound card. No root needed.
#
#   jack-dummy.sh start NAME [RATE]   start server NAME (48000 Hz by default)
#                                     and wait until clients can connect
#   jack-dummy.sh stop NAME           stop the server this script started
#
# Clients reach it with JACK_DEFAULT_SERVER=NAME. The server's pid and log
# are kept in ${TMPDIR:-/tmp}/jack-dummy-NAME.{pid,log}.
set -euo pipefail

usage() { echo "usage: $0 start|stop NAME [RATE]" >&2; exit 2; }
[[ $# -ge 2 ]] || usage
cmd=$1 name=$2 rate=${3:-48000}
[[ $name =~ ^[A-Za-z0-9._-]+$ ]] || { echo "bad server name: $name" >&2; exit 2; }
state=${TMPDIR:-/tmp}/jack-dummy-$name
pidfile=$state.pid
logfile=$state.log

# The pid in the file, when that process is still our server.
our_server() {
  [[ -f $pidfile ]] || return 1
  local pid
  pid=$(<"$pidfile")
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q -- "--name $name " || return 1
  echo "$pid"
}

stop() {
  local pid
  if pid=$(our_server); then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$pidfile"
}

start() {
  command -v jackd >/dev/null || { echo "jackd is not installed (package jackd2)" >&2; exit 1; }
  # Two servers coming up at once race on JACK's shared registry, and one
  # of them turns its first client away: servers start one at a time.
  exec 9>"${TMPDIR:-/tmp}/jack-dummy.lock"
  flock 9
  stop # a server left by an interrupted run
  # No device reservation over D-Bus (there is no session bus), and no
  # real-time scheduling, which containers and plain users are refused.
  JACK_NO_AUDIO_RESERVATION=1 setsid jackd --no-realtime --name "$name" \
    -d dummy -r "$rate" -p 1024 </dev/null >"$logfile" 2>&1 9>&- &
  echo $! >"$pidfile"
  if ! jack_wait --server "$name" --wait --timeout 10 >/dev/null 2>&1; then
    echo "JACK server $name did not come up:" >&2
    cat "$logfile" >&2
    stop
    exit 1
  fi
  echo "JACK server $name running at $rate Hz (pid $(<"$pidfile"))"
  exec 9>&-
}

case $cmd in
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac
