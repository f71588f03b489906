#!/usr/bin/env bash
# What the window costs during a call, beside the headless host: a headless
# Kestrel answers on loopback with a tone, and another Kestrel calls it, first
# headless, then with its window on a virtual X server (Xvfb), the meters
# moving. For each caller it prints the CPU seconds per minute of call (and
# for the window also the X server's). Nothing here fails on a figure.
#
#   bench/run_window_cpu.sh [-b BUILD_DIR] [-s SECONDS]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/dev"
seconds=30
while getopts "b:s:" opt; do
  case $opt in
    b) build=$OPTARG ;;
    s) seconds=$OPTARG ;;
    *) echo "usage: $0 [-b BUILD_DIR] [-s SECONDS]" >&2; exit 2 ;;
  esac
done
exe="$build/bin/kestrel"
[[ -x $exe ]] || { echo "no $exe: build the kestrel target first" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "Xvfb is missing (Debian: xvfb)" >&2; exit 2; }

work=$(mktemp -d /tmp/kestrel-window-cpu-XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
ticks_per_second=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }

# Starts a Kestrel in its own folders; the rest of the arguments go to it.
start() { # name, env..., --, args...
  local name=$1
  shift
  local env=()
  while [[ $1 != -- ]]; do env+=("$1"); shift; done
  shift
  mkdir -p "$work/$name/run"
  chmod 700 "$work/$name/run"
  printf '[Main]\nIDString=%s\nNoSplash=1\n[RIP]\nEnable=0\n' "$name" >"$work/$name/k.ini"
  (cd "$work/$name" && exec env XDG_RUNTIME_DIR="$work/$name/run" HOME="$work/$name" "${env[@]}" \
    "$exe" --ini "$work/$name/k.ini" --registry "$work/$name/registry.ini" --audio virtual "$@" \
    >"$work/$name.out" 2>"$work/$name.err") &
  pids+=($!)
  last_pid=$!
}

# CPU seconds per minute that pid used over the measuring time.
measure() { # pid [pid...]
  local before=() after=() i total=0
  for i in "$@"; do before+=("$(cpu_ticks "$i")"); done
  sleep "$seconds"
  local n=0
  for i in "$@"; do
    after=$(cpu_ticks "$i")
    total=$((after - before[n]))
    printf '%s ' "$(awk -v t="$total" -v hz="$ticks_per_second" -v s="$seconds" 'BEGIN {printf "%.2f", t / hz * 60 / s}')"
    n=$((n + 1))
  done
  echo
}

start answerer -- --headless --input sine:1000 --listen "$port"
sleep 3

start headless -- --headless --input sine:440 --call "127.0.0.1:$port"
headless=$last_pid
sleep 5
printf 'headless caller: CPU s/min: '
measure "$headless"
kill -TERM "$headless"; wait "$headless" 2>/dev/null
sleep 3

display=":$((100 + RANDOM % 400))"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
pids+=("$xvfb")
sleep 1
start window DISPLAY="$display" -- --input sine:440 --call "127.0.0.1:$port"
window=$last_pid
sleep 5
printf 'window caller, then its X server: CPU s/min: '
measure "$window" "$xvfb"
# Both calls must have run for the figures to mean anything.
echo "calls the answerer streamed: $(grep -c 'WM_ENGINE_STATE 50' "$work/answerer.out") (2 expected)"
