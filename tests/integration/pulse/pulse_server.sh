#!/usr/bin/env bash
# Starts or stops a private PulseAudio server with a 48 kHz stereo null sink
# and a null source (a silent input that looks like a microphone, so it is
# the server's default source) for the integration tests, in its own folder,
# independent of any server the user runs. Works as root (the server then
# warns, and runs).
#   pulse_server.sh start <dir>   socket: <dir>/native, PID in <dir>/pid
#   pulse_server.sh stop <dir>    ends the server started there, by its PID
set -u
action=${1:-}
dir=${2:-}
if [[ -z "$action" || -z "$dir" ]]; then
  echo "usage: $0 start|stop <dir>" >&2
  exit 2
fi

source "$(dirname "$0")/../server_pid.sh"

stop_server() {
  stop_pid_file "$dir/pid"
}

case "$action" in
  start)
    command -v pulseaudio >/dev/null || { echo "pulseaudio is not installed (scripts/deps.sh)" >&2; exit 1; }
    stop_server
    rm -rf "$dir"
    mkdir -p "$dir"
    # Everything the server writes (cookie, runtime files) stays in $dir.
    HOME="$dir" XDG_RUNTIME_DIR="$dir" PULSE_RUNTIME_PATH="$dir" XDG_CONFIG_HOME="$dir" \
      setsid pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=false --use-pid-file=false \
      --disable-shm=false --log-target=stderr \
      -L "module-null-sink sink_name=kestrel_null rate=48000 channels=2 format=s16le" \
      -L "module-null-source source_name=kestrel_mic rate=48000 channels=2 format=s16le" \
      -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
      </dev/null >"$dir/server.log" 2>&1 &
    echo $! >"$dir/pid"
    wait_answering "$dir/pid" env PULSE_SERVER="unix:$dir/native" pactl info && exit 0
    echo "the test sound server did not start:" >&2
    cat "$dir/server.log" >&2
    stop_server
    exit 1
    ;;
  stop)
    stop_server
    ;;
  *)
    echo "usage: $0 start|stop <dir>" >&2
    exit 2
    ;;
esac
