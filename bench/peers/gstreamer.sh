#!/usr/bin/env bash
# One GStreamer Opus/RTP link through the impairment relay: a sending
# pipeline (JACK in, Opus at 128 kbit/s, RTP over UDP) and a receiving one
# (rtpjitterbuffer, Opus decoder, JACK out), both on one private JACK server
# with the dummy driver, so that player and recorder share its clock. The
# JACK elements run with low-latency set, so that the jitter buffer is what
# sets the delay. Prints one line of key=value pairs (see lib.sh); the
# processes are "send", "recv" and "jackd".
#
#   bench/peers/gstreamer.sh [-L LATENCY_MS] [common options]
set -uo pipefail
source "$(dirname "$0")/lib.sh"

latency=default
usage() {
  echo "usage: $0 [-L LATENCY_MS] [options]"
  echo "  -L MS        rtpjitterbuffer latency (default: the element's own, 200 ms)"
  peers_usage_common
}
peers_option() { [[ $1 == L ]] && latency=$2; }
peers_parse "L:" "$@"
((clock_ppm == 0)) || { echo "$me: both ends run on one JACK server, so their clocks cannot be set apart" >&2; exit 3; }
[[ $latency == default || $latency =~ ^[0-9]+$ ]] || { echo "$me: bad latency: $latency" >&2; exit 2; }
peers_need gst-launch-1.0 jackd jack_lsp jack_connect jack_capture sndfile-jackplay sox python3

peers_setup
peers_make_signal
peers_start_jack

rtp_port=$(peers_free_udp_port)
peers_start_relay "$rtp_port"
jitterbuffer=(rtpjitterbuffer)
[[ $latency != default ]] && jitterbuffer+=("latency=$latency")
caps="application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,payload=96"
peers_start recv gst-launch-1.0 -q udpsrc address=127.0.0.1 port="$rtp_port" caps="$caps" \
  ! "${jitterbuffer[@]}" ! rtpopusdepay ! opusdec ! audioconvert ! audioresample \
  ! jackaudiosink client-name=kgstrecv connect=none low-latency=true
peers_start send gst-launch-1.0 -q jackaudiosrc client-name=kgstsend connect=none low-latency=true \
  ! audio/x-raw,channels=2 ! audioconvert ! audioresample ! opusenc bitrate=128000 \
  ! rtpopuspay pt=96 ! udpsink host=127.0.0.1 port="$relay_port"
peers_wait_ports kgstsend in_
# The receiver's ports appear with the first decoded audio.
peers_wait_ports kgstrecv out_
sleep 2

send_ports=$(peers_ports kgstsend in_ | tr '\n' ' ')
recv_ports=$(peers_ports kgstrecv out_ | tr '\n' ' ')
peers_play_and_record "$send_ports" "$recv_ports" send recv jackd
echo "system=gstreamer jitterbuffer_ms=$latency $(peers_settings) $analysis$(peers_costs send recv jackd)"
