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

source "$root/bench/lib.sh"
bench_setup kestrel-window-cpu
port=$(bench_free_udp_port)

# CPU seconds per minute that pid used over the measuring time.
measure() { # pid [pid...]
  local before=() after i
  for i in "$@"; do before+=("$(bench_cpu_ticks "$i")"); done
  sleep "$seconds"
  local n=0
  for i in "$@"; do
    after=$(bench_cpu_ticks "$i")
    printf '%s ' "$(bench_cpu_per_minute $((after - before[n])) "$seconds")"
    n=$((n + 1))
  done
  echo
}

bench_start_kestrel answerer -- --headless --input sine:1000 --listen "$port"
sleep 3

bench_start_kestrel headless -- --headless --input sine:440 --call "127.0.0.1:$port"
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
bench_start_kestrel window DISPLAY="$display" -- --input sine:440 --call "127.0.0.1:$port"
window=$last_pid
sleep 5
printf 'window caller, then its X server: CPU s/min: '
measure "$window" "$xvfb"
# Both calls must have run for the figures to mean anything.
echo "calls the answerer streamed: $(grep -c 'WM_ENGINE_STATE 50' "$work/answerer.out") (2 expected)"
