#!/usr/bin/env bash
# Starts or stops private JACK servers on the dummy back end for the
# integration tests: "<name>" at 48000 Hz and "<name>_44k" at 44100 Hz, both
# with a 128-frame period, independent of any server the user runs.
#   jack_server.sh start <dir> <name>   logs and PIDs in <dir>
#   jack_server.sh stop <dir>           ends the servers started there, by PID
set -u
action=${1:-}
dir=${2:-}
name=${3:-}
if [[ -z "$action" || -z "$dir" ]]; then
  echo "usage: $0 start <dir> <name> | stop <dir>" >&2
  exit 2
fi
# No device reservation over D-Bus: the dummy back end has no card.
export JACK_NO_AUDIO_RESERVATION=1
source "$(dirname "$0")/../server_pid.sh"

stop_servers() {
  local f
  for f in "$dir"/*.pid; do
    stop_pid_file "$f"
  done
}

start_server() {  # name rate
  setsid jackd -n "$1" -d dummy -r "$2" -p 128 </dev/null >"$dir/$1.log" 2>&1 &
  echo $! >"$dir/$1.pid"
  wait_answering "$dir/$1.pid" env JACK_DEFAULT_SERVER="$1" jack_lsp && return 0
  echo "the test JACK server $1 did not start:" >&2
  cat "$dir/$1.log" >&2
  return 1
}

case "$action" in
  start)
    [[ -n "$name" ]] || { echo "usage: $0 start <dir> <name>" >&2; exit 2; }
    command -v jackd >/dev/null || { echo "jackd is not installed (scripts/deps.sh)" >&2; exit 1; }
    mkdir -p "$dir"
    stop_servers
    if ! start_server "$name" 48000 || ! start_server "${name}_44k" 44100; then
      stop_servers
      exit 1
    fi
    ;;
  stop)
    stop_servers
    ;;
  *)
    echo "usage: $0 start <dir> <name> | stop <dir>" >&2
    exit 2
    ;;
esac
