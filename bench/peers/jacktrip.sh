#!/usr/bin/env bash
# One JackTrip link through the impairment relay: a P2P client sends the test
# signal to a P2P server (and the server's silence back), both on one private
# JACK server with the dummy driver, so that player and recorder share its
# clock. Prints one line of key=value pairs (see lib.sh); the processes are
# "send" (the client), "recv" (the server) and "jackd".
#
#   bench/peers/jacktrip.sh [-q QUEUE] [common options]
set -uo pipefail
source "$(dirname "$0")/lib.sh"

queue=auto
usage() {
  echo "usage: $0 [-q QUEUE] [options]"
  echo "  -q QUEUE     JackTrip's queue length (default auto)"
  peers_usage_common
}
peers_option() { [[ $1 == q ]] && queue=$2; }
peers_parse "q:" "$@"
((clock_ppm == 0)) || { echo "$me: both ends run on one JACK server, so their clocks cannot be set apart" >&2; exit 3; }
peers_need jackd jacktrip jack_lsp jack_connect jack_capture sndfile-jackplay sox python3

peers_setup
peers_make_signal
peers_start_jack

server_port=$(peers_free_udp_port)
client_port=$(peers_free_udp_port)
peers_start_relay "$server_port"
# -D: no connections to the dummy system ports; the harness makes its own.
peers_start recv jacktrip -s -B "$server_port" -J kserver -D -q "$queue"
peers_start send jacktrip -c 127.0.0.1 -B "$client_port" -P "$relay_port" -J kclient -D -q "$queue"
peers_wait_ports kclient send_
peers_wait_ports kserver receive_
# Let the link come up and the queue settle before the signal starts.
sleep 2

peers_play_and_record "kclient:send_1 kclient:send_2" "kserver:receive_1 kserver:receive_2" send recv jackd
echo "system=jacktrip queue=$queue $(peers_settings) $analysis$(peers_costs send recv jackd)"
