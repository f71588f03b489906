#!/usr/bin/env bash
# One Kestrel call through the impairment relay: two headless processes on
# loopback with virtual audio devices, the caller calling the answerer through
# the relay, each feeding the test signal in and recording its output. Prints
# one line of key=value pairs (see lib.sh); the processes are "caller" and
# "answerer".
#
#   bench/peers/kestrel.sh [-c CODING] [-n NET_TYPE] [-P PLAYOUT] [-p PREROLL] [common options]
#
# Audio is timed across the two processes by the monotonic clock they share:
# each process reports when its virtual capture device started playing the
# test signal in (its "input" line) and when the first sample of each
# recording was handed over: what its device played (--record) and what its
# decoder gave (--record-call). The latency of a direction is measured from
# the moment a marker was captured on one side to the moment the other side's
# device played it, as JACK's ports are for the other systems.
# The figures of the analyzer are those of the caller-to-answerer direction;
# those of the other direction follow with the prefix back_. The prefix dec_
# marks the caller-to-answerer figures of the answerer's decoder output,
# before its playout buffer.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

coding="pcm:48000:stereo"
net_type=1
playout="" # [Audio] Playout of both sides; empty: the default
preroll=10 # seconds of signal before the measurement, while the call starts
# The headless options that choose the virtual device's input and record its
# output.
input_option=--input
record_option=--record
usage() {
  echo "usage: $0 [-c CODING] [-n NET_TYPE] [-P PLAYOUT] [-p PREROLL] [options]"
  echo "  -c CODING    as kestrel --coding (default $coding)"
  echo "  -n TYPE      as kestrel --net-type (default $net_type)"
  echo "  -P PLAYOUT   the output's playout, marks or adaptive (default: Kestrel's own)"
  echo "  -p SECONDS   signal before the measured part, while the call starts (default $preroll)"
  peers_usage_common
}
peers_option() {
  case $1 in
    c) coding=$2 ;;
    n) net_type=$2 ;;
    P) playout=$2 ;;
    p) preroll=$2 ;;
  esac
}
peers_parse "c:n:P:p:" "$@"
[[ $preroll =~ ^[0-9]+$ ]] || { echo "$me: bad preroll: $preroll" >&2; exit 2; }
[[ -z $playout || $playout == marks || $playout == adaptive ]] || { echo "$me: bad playout: $playout" >&2; exit 2; }
peers_need python3
exe="$build/bin/kestrel"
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
total=$((preroll + ${seconds%.*} + 2))
played=$((total > 120 ? 120 : total))
peers_generate "$work/signal.wav" "$played" || exit 1
# What the recordings are judged against: the same signal, as long as the call.
peers_generate "$work/reference.wav" "$((total + total % 2))" || exit 1

start_side() { # name, args...
  local name=$1
  shift
  mkdir -p "$work/$name/run"
  chmod 700 "$work/$name/run"
  [[ -z $playout ]] || printf '[Audio]\nPlayout=%s\n' "$playout" >"$work/$name/k.ini"
  peers_start "$name" env -C "$work/$name" XDG_RUNTIME_DIR="$work/$name/run" HOME="$work/$name" \
    KESTREL_AUDIO=virtual "$exe" --headless --ini "$work/$name/k.ini" --registry "$work/$name/registry.ini" \
    "$input_option" "wav:$work/signal.wav" "$record_option" "$work/$name.wav" \
    --record-call "$work/$name-call" "$@"
}
streaming() { grep -q '^status .* state=5[0-9] ' "$work/$1.log" 2>/dev/null; }

port=$(peers_free_udp_port)
peers_start_relay "$port"
answerer_clock=()
((clock_ppm == 0)) || answerer_clock=(--clock-ppm "$clock_ppm")
start_side answerer --listen "$port" "${answerer_clock[@]}"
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

# When the first sample of a recording was handed over, and when a side's
# capture device last started its input signal, in microseconds of the
# shared monotonic clock.
started_us() { # log name, recording path
  awk -v p="$2" '$1 == "recording" && $2 == p { print $3; exit }' "$work/$1.log"
}
input_us() { # log name
  awk '$1 == "input" && $2 == 0 { t = $3 } END { print t }' "$work/$1.log"
}
# One direction, judged over the measured part only, as with the other
# systems: the call's start is left out.
direction() { # sender, receiver's recording
  local input received
  input=$(input_us "$1")
  received=$(started_us "${2%%[-.]*}" "$work/$2")
  [[ -n $input && -n $received ]] || { echo "$me: no input or recording start for $1 -> $2" >&2; return 1; }
  "$analyze" "$work/reference.wav" "$work/$2" --signal "$signal" \
    --settle "$(awk -v i="$input" -v m="$measured_us" 'BEGIN { printf "%.3f", (m - i) / 1e6 }')" \
    --offset-ms "$(awk -v i="$input" -v r="$received" 'BEGIN { printf "%.3f", (r - i) / 1000 }')"
}
forward=$(direction caller answerer.wav) || exit 1
back=$(direction answerer caller.wav) || exit 1
# The same direction as the answerer's decoder gave it, before the output's
# buffer: what the link and the loss handling did, without what the
# playout's corrections add.
decoded=$(direction caller answerer-call-received.wav) || exit 1
value() { sed -n "s/.*\\b$2=\\([^ ]*\\).*/\\1/p" <<<"$1"; }
decoded="dec_latency_ms=$(value "$decoded" latency_ms) dec_damaged_blocks=$(value "$decoded" damaged_blocks) dec_glitches=$(value "$decoded" glitches)"
one_way=$(value "$forward" latency_ms)
back_way=$(value "$back" latency_ms)
# The caller-to-answerer figures first, each latency as the median alone.
forward=$(sed -E "s/latency(_min|_max)?_ms=[^ ]* ?//g" <<<"$forward")
back=$(sed -E "s/latency(_min|_max)?_ms=[^ ]* ?//g; s/([a-z_]+)=/back_\\1=/g" <<<"$back")
echo "system=kestrel coding=$coding net_type=$net_type playout=${playout:-default} $(peers_settings) latency_ms=$one_way $forward $decoded back_latency_ms=$back_way $back$(peers_costs caller answerer)"
