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

source "$root/bench/lib.sh"
bench_setup kestrel-call-bench
port=$(bench_free_udp_port)

# The resident set of a process in kB.
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
last_state() { grep '^status ' "$1" | tail -1 | sed -n 's/.* state=\([0-9]*\) .*/\1/p'; }

bench_start_kestrel answerer -- --headless --listen "$port" "${extra[@]}"
sleep 1
bench_start_kestrel caller -- --headless --call "127.0.0.1:$port" --coding "$coding" --net-type "$net_type" "${extra[@]}"
sleep 3

declare -A cpu0 rss0
for i in 0 1; do
  cpu0[$i]=$(bench_cpu_ticks "${pids[$i]}")
  rss0[$i]=$(rss_kb "${pids[$i]}")
done
sleep "$seconds"

printf '%-9s %-28s %8s %14s %10s %10s\n' side coding state "CPU s/min" "RSS0 kB" "RSS1 kB"
names=(answerer caller)
for i in 0 1; do
  pid=${pids[$i]}
  cpu1=$(bench_cpu_ticks "$pid")
  rss1=$(rss_kb "$pid")
  state=$(last_state "$work/${names[$i]}.out")
  per_min=$(bench_cpu_per_minute $((cpu1 - cpu0[$i])) "$seconds")
  printf '%-9s %-28s %8s %14s %10s %10s\n' "${names[$i]}" "$coding" "${state:--}" "$per_min" "${rss0[$i]}" "$rss1"
done
