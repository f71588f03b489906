#!/usr/bin/env bash
# Measures Kestrel (on its virtual device, and as a client of the same dummy
# JACK server the peers use, at three periods), JackTrip and GStreamer one
# after another, in one run on this machine, through the same relay settings,
# and prints one table:
#   - jitter: no delay, 0 and 20 ms of jitter, and a step from 0 to 30 ms
#     and back (the relay's schedule counts from the call's first datagram:
#     30 s without jitter, which covers the call's start, then 20 s of 30 ms
#     and 20 s without; this scenario runs at least 60 s);
#   - loss: 20 ms delay, 10 ms jitter, 0, 1 and 5 % loss;
#   - drift: the receiving end's clock 150 ppm fast (Kestrel's virtual device;
#     the JACK peers' two ends share one server's clock and are not measured);
#   - memory: a long call without impairment, resident memory at its start
#     and its end.
# Each jitter and loss measurement is made once per test signal: the 1 kHz
# tone, judged by its sine, and the programme-like mix and speech, judged by
# segmental SNR (the tone hides what repeats a period, the others do not).
#
#   bench/peers/run_table.sh [-s SECONDS] [-m SECONDS] [-g SIGNALS] [-y REGEX] [-z REGEX] [-o DIR] [-b BUILD_DIR]
#   bench/peers/run_table.sh -t DIR/results.txt
#
# A system that cannot run here (a missing package, a Kestrel without the
# virtual device's input and recording options) gets a row saying why. Each
# measurement's full line of figures is kept in DIR/results.txt. Nothing here
# fails on a figure; it only reports.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=60
memory_seconds=120
signals="tone programme speech"
out=""
table_only=""
only_systems=""
only_scenarios=""
build_args=()
usage() {
  cat <<EOF
usage: $0 [-s SECONDS] [-m SECONDS] [-g SIGNALS] [-y REGEX] [-z REGEX] [-o DIR] [-b BUILD_DIR]
       $0 -t RESULTS     print the table of a kept results.txt again
  -s SECONDS   length of each jitter and loss measurement (default $seconds)
  -m SECONDS   length of the memory run (default $memory_seconds; 1200 for 20
               minutes; 0 leaves it out)
  -g SIGNALS   the test signals, separated by blanks (default "$signals")
  -y REGEX     only the systems whose label matches (grep -E), e.g. 'JACK|JackTrip'
  -z REGEX     only the scenarios whose label matches, e.g. '^jitter'
  -o DIR       keep the result lines there (default: a new folder in /tmp)
  -b DIR       Kestrel build folder with the tools (default build/dev)
EOF
}
while getopts "s:m:g:y:z:o:b:t:h" opt; do
  case $opt in
    t) table_only=$OPTARG ;;
    s) seconds=$OPTARG ;;
    m) memory_seconds=$OPTARG ;;
    g) signals=$OPTARG ;;
    y) only_systems=$OPTARG ;;
    z) only_scenarios=$OPTARG ;;
    o) out=$OPTARG ;;
    b) build_args=(-b "$OPTARG") ;;
    h) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
# The table of a results file: one row per measurement.
print_table() { # results file
  echo "Latency: one-way, median of the markers. Damaged: 1 ms blocks. CPU: seconds per minute, sender/receiver"
  echo "(jackd, shared by both JACK peers' ends, after a '+'). RSS: MB at start -> end, sender/receiver; private part at the end in ()."
  echo "Decoder (Kestrel only): the same direction measured at the receiver's decoder output, before its playout buffer."
  echo "Signal: tone (damaged 1 ms blocks by the sine), programme or speech (damaged 10 ms blocks by segmental SNR; SNR: mean segmental SNR in dB)."
  awk -F'|' '
function v(line, key,   m) {
  if (match(line, "(^| )" key "=[^ ]*")) { m = substr(line, RSTART, RLENGTH); sub(/^ /, "", m); return substr(m, length(key) + 2) }
  return "-"
}
function mb(kb) { return kb == "-" ? "-" : sprintf("%.1f", kb / 1024) }
BEGIN {
  printf "%-42s %-20s %-9s %10s %9s %9s %6s %8s %16s %34s %s\n", "system", "scenario", "signal", "latency", "damaged", "glitches", "SNR", "markers", "CPU s/min", "RSS MB", "decoder: latency/damaged/glitches"
}
{
  l = $3
  if (v(l, "error") != "-") { sub(/^error=/, "", l); printf "%-42s %-20s not measured: %s\n", $1, $2, l; next }
  s = v(l, "system")
  a = s ~ /^kestrel/ ? "caller" : "send"; b = s ~ /^kestrel/ ? "answerer" : "recv"
  cpu = v(l, "cpu_" a) "/" v(l, "cpu_" b) (s == "kestrel" ? "" : "+" v(l, "cpu_jackd"))
  rss = mb(v(l, "rss0_" a)) "->" mb(v(l, "rss1_" a)) "(" mb(v(l, "anon1_" a)) ")/" mb(v(l, "rss0_" b)) "->" mb(v(l, "rss1_" b)) "(" mb(v(l, "anon1_" b)) ")"
  dec = s == "kestrel" ? v(l, "dec_latency_ms") "/" v(l, "dec_damaged_blocks") "/" v(l, "dec_glitches") : ""
  snr = v(l, "seg_snr_db"); if (snr == "none") snr = "-"
  printf "%-42s %-20s %-9s %10s %9s %9s %6s %8s %16s %34s %s\n", $1, $2, v(l, "signal"), v(l, "latency_ms"), v(l, "damaged_blocks"), v(l, "glitches"), snr, v(l, "markers_found") "/" v(l, "markers_expected"), cpu, rss, dec
}' "$1"
}

if [[ -n $table_only ]]; then
  [[ -r $table_only ]] || { echo "$0: cannot read $table_only" >&2; exit 2; }
  print_table "$table_only"
  exit 0
fi
[[ $seconds =~ ^[0-9]+$ && $memory_seconds =~ ^[0-9]+$ ]] || { usage >&2; exit 2; }
[[ -n $out ]] || out=$(mktemp -d /tmp/kestrel-peer-table-XXXXXX)
mkdir -p "$out"
results="$out/results.txt"
: >"$results"

# Label, then the command and its options.
systems=(
  "Kestrel PCM 48k stereo, Type 1, marks|kestrel.sh -c pcm:48000:stereo -n 1 -P marks"
  "Kestrel Opus 128k, Type 1, marks|kestrel.sh -c opus-music:48000:stereo:128000 -n 1 -P marks"
  "Kestrel Opus 128k, Type 2, marks|kestrel.sh -c opus-music:48000:stereo:128000 -n 2 -P marks"
  "Kestrel PCM 48k stereo, Type 1, adaptive|kestrel.sh -c pcm:48000:stereo -n 1 -P adaptive"
  "Kestrel Opus 128k, Type 1, adaptive|kestrel.sh -c opus-music:48000:stereo:128000 -n 1 -P adaptive"
  "Kestrel Opus 128k, Type 2, adaptive|kestrel.sh -c opus-music:48000:stereo:128000 -n 2 -P adaptive"
  "Kestrel PCM 48k stereo, Type 1, JACK 64, marks|kestrel_jack.sh -c pcm:48000:stereo -n 1 -P 64 -o marks"
  "Kestrel PCM 48k stereo, Type 1, JACK 128, marks|kestrel_jack.sh -c pcm:48000:stereo -n 1 -P 128 -o marks"
  "Kestrel PCM 48k stereo, Type 1, JACK 256, marks|kestrel_jack.sh -c pcm:48000:stereo -n 1 -P 256 -o marks"
  "Kestrel PCM 48k stereo, Type 1, JACK 64, adaptive|kestrel_jack.sh -c pcm:48000:stereo -n 1 -P 64 -o adaptive"
  "Kestrel PCM 48k stereo, Type 1, JACK 128, adaptive|kestrel_jack.sh -c pcm:48000:stereo -n 1 -P 128 -o adaptive"
  "Kestrel PCM 48k stereo, Type 1, JACK 256, adaptive|kestrel_jack.sh -c pcm:48000:stereo -n 1 -P 256 -o adaptive"
  "JackTrip -q auto|jacktrip.sh -q auto"
  "GStreamer jitterbuffer default|gstreamer.sh"
  "GStreamer jitterbuffer 40 ms|gstreamer.sh -L 40"
)
# Label, then the relay's options.
scenarios=(
  "jitter 0|-d 0 -j 0 -l 0"
  "jitter 20 ms|-d 0 -j 20 -l 0"
  "jitter step 0/30/0 ms|-d 0 -J 0:30,30:20,0:20 -l 0"
  "20+10 ms, loss 0 %|-d 20 -j 10 -l 0"
  "20+10 ms, loss 1 %|-d 20 -j 10 -l 1"
  "20+10 ms, loss 5 %|-d 20 -j 10 -l 5"
  "clock 150 ppm fast|-d 0 -j 0 -l 0 -C 150"
)
memory_systems=(0 2 3 12 13)

run() { # system label, scenario label, seconds, command and options...
  local system=$1 scenario=$2 length=$3 line status
  shift 3
  echo "== $system / $scenario ($length s)" >&2
  line=$("$here/$1" "${@:2}" "${build_args[@]}" -s "$length" 2>"$out/last.err")
  status=$?
  if ((status != 0)) || [[ -z $line ]]; then
    line="error=\"$(tail -n 1 "$out/last.err" | tr -d '"')\""
  fi
  printf '%s|%s|%s\n' "$system" "$scenario" "$line" >>"$results"
}

selected() { # label, regex
  [[ -z $2 ]] || grep -qE -- "$2" <<<"$1"
}
for scenario in "${scenarios[@]}"; do
  selected "${scenario%%|*}" "$only_scenarios" || continue
  for system in "${systems[@]}"; do
    selected "${system%%|*}" "$only_systems" || continue
    for signal in $signals; do
      # shellcheck disable=SC2086
      length=$seconds
      [[ ${scenario#*|} == *"-J "* ]] && ((length < 60)) && length=60
      run "${system%%|*}" "${scenario%%|*}" "$length" ${system#*|} ${scenario#*|} -g "$signal"
    done
  done
done
if ((memory_seconds > 0)); then
  for i in "${memory_systems[@]}"; do
    system=${systems[$i]}
    selected "${system%%|*}" "$only_systems" || continue
    # shellcheck disable=SC2086
    run "${system%%|*}" "memory, $memory_seconds s" "$memory_seconds" ${system#*|} -d 0 -j 0 -l 0
  done
fi

echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end; $seconds s per measurement."
print_table "$results"
echo "Full lines: $results"
