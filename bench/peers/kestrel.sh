#!/usr/bin/env bash
# One Kestrel call through the impairment relay: two headless processes on
# loopback with virtual audio devices, the caller calling the answerer through
# the relay, each feeding the test signal in and recording its output. Prints
# one line of key=value pairs (see lib.sh); the processes are "caller" and
# "answerer".
#
#   bench/peers/kestrel.sh [-c CODING] [-n NET_TYPE] [-p PREROLL] [common options]
#
# Audio is timed across the two processes by the monotonic clock they share:
# each process records what its encoder was given (--record-call) and what its
# device played (--record), and reports when the first sample of each
# recording was handed over. The latency of a direction is measured from one
# side's encoder input to the other side's output, so the capture device's
# own queue (one block of the virtual device) is not in it.
# The figures of the analyzer are those of the caller-to-answerer direction;
# those of the other direction follow with the prefix back_.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

coding="pcm:48000:stereo"
net_type=1
preroll=10 # seconds of signal before the measurement, while the call starts
# The headless options that choose the virtual device's input and record its
# output.
input_option=--input
record_option=--record
usage() {
  echo "usage: $0 [-c CODING] [-n NET_TYPE] [-p PREROLL] [options]"
  echo "  -c CODING    as kestrel --coding (default $coding)"
  echo "  -n TYPE      as kestrel --net-type (default $net_type)"
  echo "  -p SECONDS   signal before the measured part, while the call starts (default $preroll)"
  peers_usage_common
}
peers_option() {
  case $1 in
    c) coding=$2 ;;
    n) net_type=$2 ;;
    p) preroll=$2 ;;
  esac
}
peers_parse "c:n:p:" "$@"
[[ $preroll =~ ^[0-9]+$ ]] || { echo "$me: bad preroll: $preroll" >&2; exit 2; }
peers_need python3
exe="$build/src/kestrel"
[[ -x $exe ]] || { echo "$me: no $exe: build the kestrel target first" >&2; exit 2; }
help=$("$exe" --help 2>&1)
for option in "$input_option" "$record_option"; do
  [[ $help == *"$option"* ]] || {
    echo "$me: this kestrel has no $option option: no virtual input signal or output recording" >&2
    exit 3
  }
done

peers_setup
# The device repeats its input file, so a long call needs no more than two
# minutes of signal in memory; an even length keeps the markers 2 s apart
# across the repeat.
total=$((preroll + ${seconds%.*}))
((total > 120)) && total=120
"$analyze" --generate "$work/signal.wav" --seconds "$((total + total % 2))" || exit 1

start_side() { # name, args...
  local name=$1
  shift
  mkdir -p "$work/$name/run"
  chmod 700 "$work/$name/run"
  peers_start "$name" env -C "$work/$name" XDG_RUNTIME_DIR="$work/$name/run" HOME="$work/$name" \
    KESTREL_AUDIO=virtual "$exe" --headless --ini "$work/$name/k.ini" --registry "$work/$name/registry.ini" \
    "$input_option" "wav:$work/signal.wav" "$record_option" "$work/$name.wav" \
    --record-call "$work/$name-call" "$@"
}
streaming() { grep -q '^status .* state=5[0-9] ' "$work/$1.log" 2>/dev/null; }

port=$(peers_free_udp_port)
peers_start_relay "$port"
start_side answerer --listen "$port"
start_side caller --call "127.0.0.1:$relay_port" --coding "$coding" --net-type "$net_type"

# The measured part starts preroll seconds after the caller's device.
waited=0
until streaming caller && streaming answerer; do
  if ((waited >= preroll * 10)); then
    echo "$me: the call did not reach streaming within $preroll s" >&2
    tail -n 3 "$work/caller.log" "$work/answerer.log" >&2
    exit 1
  fi
  sleep 0.1
  waited=$((waited + 1))
done
sleep "$(awk -v p="$preroll" -v w="$waited" 'BEGIN { print p - w / 10 }')"
measured_us=$(python3 -c 'import time; print(time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1000)')
peers_sample 0 caller answerer
sleep "$seconds"
peers_sample 1 caller answerer
sleep 1
# SIGTERM hangs up and closes the recordings.
for name in caller answerer; do
  pid=$(eval echo "\$pid_$name")
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
done

# When the first sample of a recording was handed over, in microseconds of the
# shared monotonic clock.
started_us() { # log name, recording path
  awk -v p="$2" '$1 == "recording" && $2 == p { print $3; exit }' "$work/$1.log"
}
offset_ms() { # reference's start, recording's start (us)
  [[ -n $1 && -n $2 ]] || { echo "$me: a recording did not start" >&2; exit 1; }
  awk -v r="$1" -v o="$2" 'BEGIN { printf "%.3f", (o - r) / 1000 }'
}
# Only the measured part is judged, as with the other systems: the call's
# start is left out.
settle_s() { # reference's start (us)
  awk -v r="$1" -v m="$measured_us" 'BEGIN { s = (m - r) / 1e6; printf "%.3f", (s > 0 ? s : 0) }'
}
direction() { # sender, receiver
  local sent received
  sent=$(started_us "$1" "$work/$1-call-sent.wav")
  received=$(started_us "$2" "$work/$2.wav")
  "$analyze" "$work/$1-call-sent.wav" "$work/$2.wav" --settle "$(settle_s "$sent")" \
    --offset-ms "$(offset_ms "$sent" "$received")"
}
forward=$(direction caller answerer) || exit 1
back=$(direction answerer caller) || exit 1
value() { sed -n "s/.*\\b$2=\\([^ ]*\\).*/\\1/p" <<<"$1"; }
one_way=$(value "$forward" latency_ms)
back_way=$(value "$back" latency_ms)
# The caller-to-answerer figures first, each latency as the median alone.
forward=$(sed -E "s/latency(_min|_max)?_ms=[^ ]* ?//g" <<<"$forward")
back=$(sed -E "s/latency(_min|_max)?_ms=[^ ]* ?//g; s/([a-z_]+)=/back_\\1=/g" <<<"$back")
echo "system=kestrel coding=$coding net_type=$net_type $(peers_settings) latency_ms=$one_way $forward back_latency_ms=$back_way $back$(peers_costs caller answerer)"
