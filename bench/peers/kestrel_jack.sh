#!/usr/bin/env bash
# One Kestrel call through the impairment relay in the peers' own rig: two
# headless processes on loopback, both on the ASIO interface kind, clients of
# one private JACK server with the dummy driver. The test signal is played
# into the caller's input ports and the answerer's output ports are recorded
# by the same recorder, on the same clock, as for JackTrip. Prints one line of
# key=value pairs (see lib.sh); the processes are "caller", "answerer" and
# "jackd".
#
#   bench/peers/kestrel_jack.sh [-c CODING] [-n NET_TYPE] [-P PERIOD] [-o PLAYOUT] [-p PREROLL] [common options]
set -uo pipefail
source "$(dirname "$0")/lib.sh"

coding="pcm:48000:stereo"
net_type=1
preroll=5   # seconds the call runs before the signal starts
playout=""  # [Audio] Playout of both sides; empty: the default
usage() {
  echo "usage: $0 [-c CODING] [-n NET_TYPE] [-P PERIOD] [-o PLAYOUT] [-p PREROLL] [options]"
  echo "  -c CODING    as kestrel --coding (default $coding)"
  echo "  -n TYPE      as kestrel --net-type (default $net_type)"
  echo "  -P FRAMES    the JACK server's period (default $jack_period)"
  echo "  -o PLAYOUT   the output's playout, marks or adaptive (default: Kestrel's own)"
  echo "  -p SECONDS   the call runs this long before the signal starts (default $preroll)"
  peers_usage_common
}
peers_option() {
  case $1 in
    c) coding=$2 ;;
    n) net_type=$2 ;;
    P) jack_period=$2 ;;
    o) playout=$2 ;;
    p) preroll=$2 ;;
  esac
}
peers_parse "c:n:P:o:p:" "$@"
[[ -z $playout || $playout == marks || $playout == adaptive ]] || { echo "$me: bad playout: $playout" >&2; exit 2; }
((clock_ppm == 0)) || { echo "$me: both ends run on one JACK server, so their clocks cannot be set apart" >&2; exit 3; }
[[ $preroll =~ ^[0-9]+$ && $jack_period =~ ^[0-9]+$ ]] || { usage >&2; exit 2; }
peers_need jackd jack_lsp jack_connect jack_capture sndfile-jackplay sox python3
exe="$build/bin/kestrel"
[[ -x $exe ]] || { echo "$me: no $exe: build the kestrel target first" >&2; exit 2; }
"$exe" --help 2>&1 | grep -q -- --list-devices || {
  echo "$me: this kestrel has no JACK device choice" >&2
  exit 3
}

peers_setup
peers_make_signal
peers_start_jack

start_side() { # name, JACK client name, args...
  local name=$1 client=$2
  shift 2
  mkdir -p "$work/$name/run"
  chmod 700 "$work/$name/run"
  {
    printf '[Audio]\nInterface=2\n'
    [[ -z $playout ]] || printf 'Playout=%s\n' "$playout"
    printf '[JACK]\nClientName=%s\n' "$client"
  } >"$work/$name/k.ini"
  peers_start "$name" env -C "$work/$name" XDG_RUNTIME_DIR="$work/$name/run" HOME="$work/$name" \
    "$exe" --headless --ini "$work/$name/k.ini" --registry "$work/$name/registry.ini" "$@"
}
streaming() { grep -q '^status .* state=5[0-9] ' "$work/$1.log" 2>/dev/null; }

port=$(peers_free_udp_port)
peers_start_relay "$port"
start_side answerer kanswerer --listen "$port"
start_side caller kcaller --call "127.0.0.1:$relay_port" --coding "$coding" --net-type "$net_type"

waited=0
until streaming caller && streaming answerer; do
  if ((waited >= 200)); then
    echo "$me: the call did not reach streaming within 20 s" >&2
    tail -n 3 "$work/caller.log" "$work/answerer.log" >&2
    exit 1
  fi
  sleep 0.1
  waited=$((waited + 1))
done
peers_wait_ports kcaller in_
peers_wait_ports kanswerer out_
sleep "$preroll"

peers_play_and_record "kcaller:in_1 kcaller:in_2" "kanswerer:out_1 kanswerer:out_2" caller answerer jackd
echo "system=kestrel-jack coding=$coding net_type=$net_type period=$jack_period playout=${playout:-default} $(peers_settings) $analysis$(peers_costs caller answerer jackd)"
