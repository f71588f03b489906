#!/usr/bin/env bash
# Runs two headless Kestrels on loopback, one answering and one calling, for a
# while, and prints what each process cost: CPU seconds per minute of call,
# resident memory at the start and the end, and the state each reached.
#
#   bench/run_call_bench.sh [-b BUILD_DIR] [-s SECONDS] [-c CODING] [-n NET_TYPE] [-x OPTION]...
#
# CODING and NET_TYPE as for kestrel --coding and --net-type (docs/headless.md);
# each -x OPTION is given to both sides (-x --live-record: the cost of recording).
# Both processes use the virtual audio device. Nothing here fails on a
# figure; it only reports.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/dev"
seconds=60
coding="pcm:48000:stereo"
net_type="1"
extra=()
while getopts "b:s:c:n:x:" opt; do
  case $opt in
    b) build=$OPTARG ;;
    s) seconds=$OPTARG ;;
    c) coding=$OPTARG ;;
    n) net_type=$OPTARG ;;
    x) extra+=("$OPTARG") ;;
    *) echo "usage: $0 [-b BUILD_DIR] [-s SECONDS] [-c CODING] [-n NET_TYPE] [-x OPTION]..." >&2; exit 2 ;;
  esac
done
exe="$build/bin/kestrel"
[[ -x $exe ]] || { echo "no $exe: build the kestrel target first" >&2; exit 2; }

work=$(mktemp -d /tmp/kestrel-call-bench-XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# A free UDP port on loopback for the answering side.
port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

start_side() { # name, args...
  local name=$1
  shift
  mkdir -p "$work/$name/run"
  chmod 700 "$work/$name/run"
  (cd "$work/$name" && XDG_RUNTIME_DIR="$work/$name/run" HOME="$work/$name" KESTREL_AUDIO=virtual \
    exec "$exe" --headless --ini "$work/$name/k.ini" --registry "$work/$name/registry.ini" "$@" \
    >"$work/$name.out" 2>"$work/$name.err") &
  pids+=($!)
}

# CPU time (utime + stime) of a process in clock ticks, and its resident set in kB.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
last_state() { grep '^status ' "$1" | tail -1 | sed -n 's/.* state=\([0-9]*\) .*/\1/p'; }

start_side answerer --listen "$port" "${extra[@]}"
sleep 1
start_side caller --call "127.0.0.1:$port" --coding "$coding" --net-type "$net_type" "${extra[@]}"
sleep 3

hz=$(getconf CLK_TCK)
declare -A cpu0 rss0
for i in 0 1; do
  cpu0[$i]=$(cpu_ticks "${pids[$i]}")
  rss0[$i]=$(rss_kb "${pids[$i]}")
done
sleep "$seconds"

printf '%-9s %-28s %8s %14s %10s %10s\n' side coding state "CPU s/min" "RSS0 kB" "RSS1 kB"
names=(answerer caller)
for i in 0 1; do
  pid=${pids[$i]}
  cpu1=$(cpu_ticks "$pid")
  rss1=$(rss_kb "$pid")
  state=$(last_state "$work/${names[$i]}.out")
  per_min=$(awk -v t=$((cpu1 - cpu0[$i])) -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.3f", t / hz * 60 / s }')
  printf '%-9s %-28s %8s %14s %10s %10s\n' "${names[$i]}" "$coding" "${state:--}" "$per_min" "${rss0[$i]}" "$rss1"
done
