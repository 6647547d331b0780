#!/usr/bin/env bash
# Starts or stops a JACK server on the dummy driver, so that audio tests
# play in real time without a sound card. No root needed.
#
#   jack-dummy.sh run NAME RATE -- PROGRAM [ARGS...]
#                                     run PROGRAM beside a server NAME of its
#                                     own, ready before it starts and stopped
#                                     after it; ends with PROGRAM's status
#   jack-dummy.sh start NAME [RATE]   start server NAME (48000 Hz by default)
#                                     and wait until clients can connect
#   jack-dummy.sh stop NAME           stop the server this script started
#
# Clients reach it with JACK_DEFAULT_SERVER=NAME. A started server's pid and
# log are kept in ${TMPDIR:-/tmp}/jack-dummy-NAME.{pid,log}.
#
# JACK keeps a registry of every server's shared memory in /dev/shm, and a
# server that starts clears from it the segments of servers whose pid it
# cannot see (any server in another PID namespace): their clients then fail
# with "Cannot open shm segment". With run, the server and PROGRAM get a
# /dev/shm of their own (a mount namespace, inside a user namespace for a
# plain user), so no other server on the machine shares anything with them.
set -euo pipefail

usage() { echo "usage: $0 run NAME RATE -- PROGRAM [ARGS...] | start NAME [RATE] | stop NAME" >&2; exit 2; }
[[ $# -ge 2 ]] || usage
cmd=$1 name=$2 rate=${3:-48000}
[[ $name =~ ^[A-Za-z0-9._-]+$ ]] || { echo "bad server name: $name" >&2; exit 2; }
state=${JACK_DUMMY_STATE:-${TMPDIR:-/tmp}/jack-dummy-$name}
pidfile=$state.pid
logfile=$state.log
# A generous bound for a server that never comes up; on a loaded machine
# one may take seconds.
ready_limit=120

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
    # Its end, as an event: the wait returns when the process is gone.
    timeout 10 tail --pid="$pid" -f /dev/null 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$pidfile"
}

launch() {
  command -v jackd >/dev/null || { echo "jackd is not installed (package jackd2)" >&2; exit 1; }
  # No device reservation over D-Bus (there is no session bus), and no
  # real-time scheduling, which containers and plain users are refused.
  JACK_NO_AUDIO_RESERVATION=1 setsid jackd --no-realtime --name "$name" \
    -d dummy -r "$rate" -p 1024 </dev/null >"$logfile" 2>&1 9>&- &
  echo $! >"$pidfile"
  # jack_wait returns once a client could open the server.
  if ! jack_wait --server "$name" --wait --timeout "$ready_limit" >/dev/null 2>&1; then
    echo "JACK server $name did not come up:" >&2
    cat "$logfile" >&2
    stop
    return 1
  fi
  echo "JACK server $name running at $rate Hz (pid $(<"$pidfile"))"
}

start() {
  # Two servers coming up at once in the same /dev/shm race on JACK's
  # shared registry, and one of them turns its first client away: servers
  # start one at a time.
  exec 9>"${TMPDIR:-/tmp}/jack-dummy.lock"
  flock 9
  stop # a server left by an interrupted run
  launch || exit 1
  exec 9>&-
}

# run NAME RATE -- PROGRAM [ARGS...]
run() {
  [[ ${1:-} == -- ]] || usage
  shift
  (($#)) || usage
  if [[ -z ${JACK_DUMMY_PRIVATE:-} ]]; then
    local ns=(unshare --mount --propagation private)
    [[ $(id -u) == 0 ]] || ns=(unshare --user --map-root-user --mount --propagation private)
    if "${ns[@]}" true 2>/dev/null; then
      JACK_DUMMY_PRIVATE=1 exec "${ns[@]}" "$0" run "$name" "$rate" -- "$@"
    fi
    echo "jack-dummy: no mount namespace here; the server shares /dev/shm with the machine's" >&2
  else
    # A server takes some 100 MB of it; one started again while clients
    # still map the segments of the one before needs room for both.
    mount -t tmpfs -o mode=1777,size=768m tmpfs /dev/shm
  fi
  local rc=0
  jack_dir=$(mktemp -d)
  state=$jack_dir/jack pidfile=$jack_dir/jack.pid logfile=$jack_dir/jack.log
  trap 'stop; rm -rf "$jack_dir"' EXIT
  if [[ -n ${JACK_DUMMY_PRIVATE:-} ]]; then
    launch >/dev/null
  else
    start >/dev/null
  fi
  JACK_DEFAULT_SERVER=$name "$@" || rc=$?
  return "$rc"
}

case $cmd in
  run)
    shift $(($# >= 3 ? 3 : $#))
    run "$@"
    ;;
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac
