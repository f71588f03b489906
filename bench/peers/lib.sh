# shellcheck shell=bash
# Shared parts of the link measurements in this folder: options, the
# impairment relay, a private JACK server with a player and a recorder on it,
# the analysis of the recording, and the cost of each process. Sourced by
# jacktrip.sh, gstreamer.sh, kestrel.sh and kestrel_jack.sh; not run by
# itself.
#
# Every measurement prints one line of key=value pairs: the link's settings,
# the analyzer's figures (kestrel-audio-analyze --help explains them) and,
# for each process NAME, cpu_NAME (CPU seconds per minute over the signal),
# rss0_NAME and rss1_NAME (resident kB as the signal starts and as it ends)
# and anon1_NAME (the private part of rss1_NAME: memory shared with a sound
# server, such as JACK's port buffers, is left out).

me=${0##*/}
peers_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="$peers_root/build/dev"
seconds=60
delay=0
jitter=0
jitter_steps="" # a jitter schedule of the relay, in place of jitter
loss=0
reorder=0
seed=1
signal=tone # or programme or speech: the test signal the markers ride on
clock_ppm=0 # how far the receiving end's clock runs fast
keep=""
lead=2 # seconds of silence played before the signal
jack_period=128 # frames of the private JACK server's period

peers_usage_common() {
  cat <<EOF
  -s SECONDS   length of the test signal (default $seconds)
  -d MS        fixed delay of the relay, each direction (default $delay)
  -j MS        jitter of the relay: extra delay uniform in 0..MS (default $jitter)
  -J STEPS     a jitter schedule in place of -j, as kestrel-netsim --jitter-steps
               takes it (MS:SECONDS,...), counted from the call's first datagram
  -l PERCENT   random loss of the relay, each direction (default $loss)
  -r           let jitter reorder datagrams (default: order kept)
  -S SEED      seed of the relay's random choices (default $seed)
  -g SIGNAL    test signal: tone (judged by its sine), programme (a music-like
               mix) or speech (espeak-ng reading a text), the last two judged
               by segmental SNR; default $signal
  -C PPM       the receiving end's clock runs PPM parts per million fast
               (default $clock_ppm)
  -b DIR       Kestrel build folder with the tools (default build/dev)
  -k DIR       keep the recordings and logs in DIR
EOF
}

# Parses the common options; the caller's own are given as getopts letters
# in $1 and handled by the function peers_option LETTER VALUE.
peers_parse() {
  local extra=$1 opt
  shift
  OPTIND=1
  while getopts "s:d:j:J:l:rS:g:C:b:k:h${extra}" opt; do
    case $opt in
      s) seconds=$OPTARG ;;
      d) delay=$OPTARG ;;
      j) jitter=$OPTARG ;;
      J) jitter_steps=$OPTARG ;;
      l) loss=$OPTARG ;;
      r) reorder=1 ;;
      S) seed=$OPTARG ;;
      g) signal=$OPTARG ;;
      C) clock_ppm=$OPTARG ;;
      b) build=$OPTARG ;;
      k) keep=$OPTARG ;;
      h) usage; exit 0 ;;
      *) if [[ $extra == *"$opt"* ]]; then peers_option "$opt" "${OPTARG:-}"; else usage >&2; exit 2; fi ;;
    esac
  done
  local v
  for v in "$seconds" "$delay" "$jitter" "$loss" "$seed"; do
    [[ $v =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "$me: not a number: $v" >&2; exit 2; }
  done
  [[ $signal == tone || $signal == programme || $signal == speech ]] ||
    { echo "$me: no such signal: $signal" >&2; exit 2; }
  if [[ $signal == speech ]] && ! command -v espeak-ng >/dev/null; then
    echo "$me: -g speech needs espeak-ng (scripts/deps.sh bench installs it)" >&2
    exit 2
  fi
  [[ $clock_ppm =~ ^-?[0-9]+$ ]] || { echo "$me: not a whole number of ppm: $clock_ppm" >&2; exit 2; }
  # Absolute, since a process may run in a folder of its own.
  [[ -d $build ]] || { echo "$me: no build folder $build" >&2; exit 2; }
  build=$(cd "$build" && pwd)
  netsim="$build/bin/kestrel-netsim"
  analyze="$build/bin/kestrel-audio-analyze"
  [[ -x $netsim && -x $analyze ]] || {
    echo "$me: build kestrel-netsim and kestrel-audio-analyze in $build first" >&2
    exit 2
  }
}

peers_need() { # commands...
  local c
  for c in "$@"; do
    command -v "$c" >/dev/null || {
      echo "$me: $c is missing: scripts/deps.sh bench installs it" >&2
      exit 2
    }
  done
}

# Started processes, ended in reverse order on exit, by their PID only.
peers_pids=()
peers_start() { # name, command...
  local name=$1
  shift
  "$@" >"$work/$name.log" 2>&1 &
  peers_pids+=($!)
  eval "pid_$name=$!"
}

peers_cleanup() {
  local i pid
  for ((i = ${#peers_pids[@]} - 1; i >= 0; i--)); do
    pid=${peers_pids[$i]}
    kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  if [[ -n $keep ]]; then
    mkdir -p "$keep" && cp -r "$work"/. "$keep"/
  fi
  rm -rf "$work"
}

peers_setup() {
  work=$(mktemp -d /tmp/kestrel-peers-XXXXXX)
  trap peers_cleanup EXIT
  trap 'exit 130' INT TERM
}

peers_free_udp_port() {
  python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts the relay in front of a UDP port on loopback; sets relay_port.
peers_start_relay() { # target port
  local args=(--listen 127.0.0.1:0 --target "127.0.0.1:$1" --seed "$seed"
    --delay "$delay" --jitter "$jitter" --loss "$loss")
  ((reorder)) && args+=(--reorder)
  [[ -n $jitter_steps ]] && args+=(--jitter-steps "$jitter_steps")
  peers_start relay "$netsim" "${args[@]}"
  local i
  relay_port=""
  for ((i = 0; i < 50; i++)); do
    relay_port=$(head -1 "$work/relay.log" 2>/dev/null)
    [[ $relay_port =~ ^[0-9]+$ ]] && return 0
    sleep 0.1
  done
  echo "$me: the relay did not start: $(cat "$work/relay.log")" >&2
  exit 1
}

# What the speech signal says: about 25 s of a voice, repeated to length.
speech_text="Good evening, and welcome to the late news from the studio. \
Our reporter is on the line from the harbour, where the ferry arrived an hour late this afternoon. \
The weather stays dry tonight, with a light wind from the west and a few clouds over the hills. \
Tomorrow the temperature climbs to nineteen degrees, and the sun comes out before noon. \
That was the news; the music goes on after a short message from our sponsors."

# Writes the test signal ($signal) of SECONDS to FILE; speech is read by
# espeak-ng once per run and brought to 48 kHz by sox.
peers_generate() { # file seconds
  local speech=()
  if [[ $signal == speech ]]; then
    if [[ ! -f $work/voice.wav ]]; then
      espeak-ng -v en-gb -s 160 -w "$work/voice-espeak.wav" "$speech_text" &&
        sox -q "$work/voice-espeak.wav" -r 48000 "$work/voice.wav" || exit 1
    fi
    speech=(--speech "$work/voice.wav")
  fi
  "$analyze" --generate "$1" --seconds "$2" --signal "$signal" "${speech[@]}"
}

# The test signal as analysed, and the file played: the same after $lead
# seconds of silence, so that the recorder is connected before it starts.
peers_make_signal() {
  peers_generate "$work/signal.wav" "$seconds" || exit 1
  sox -q -n -r 48000 -c 2 -b 16 "$work/lead.wav" trim 0 "$lead" &&
    sox -q "$work/lead.wav" "$work/signal.wav" "$work/feed.wav" || exit 1
}

# A JACK server of its own on the dummy driver (48 kHz, 128-frame periods),
# so that nothing else on the machine is touched.
peers_start_jack() {
  # JACK keeps a registry of its servers in shared memory; servers that ended
  # without tidying up stay in it, and after a few dozen runs no new server
  # may start ("Too many servers already active"). With no JACK server
  # running at all, nothing can be using those entries.
  if ! pgrep -x jackd >/dev/null && ! pgrep -x jackdbus >/dev/null; then
    rm -f /dev/shm/jack-shm-registry /dev/shm/jack-"$(id -u)"-* 2>/dev/null
  fi
  export JACK_DEFAULT_SERVER="kestrel-peers-$$"
  export JACK_NO_AUDIO_RESERVATION=1
  peers_start jackd jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p "$jack_period"
  local i
  for ((i = 0; i < 50; i++)); do
    jack_lsp >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "$me: jackd did not start: $(tail -3 "$work/jackd.log")" >&2
  exit 1
}

# The JACK ports of a client, in order.
peers_ports() { # client, pattern
  jack_lsp "$1:" 2>/dev/null | grep -- "$2" | head -2
}

peers_wait_ports() { # client, pattern: waits until two such ports exist
  local i
  for ((i = 0; i < 100; i++)); do
    [[ $(peers_ports "$1" "$2" | wc -l) -eq 2 ]] && return 0
    sleep 0.1
  done
  echo "$me: no ports $1:*$2* appeared" >&2
  exit 1
}

# CPU time (utime + stime) in clock ticks and resident set in kB.
peers_cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
peers_rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
peers_anon_kb() { awk '/^RssAnon:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }

# Samples every named process (variables pid_NAME) into cpu0_/rss0_/anon0_
# or cpu1_/rss1_/anon1_.
peers_sample() { # 0|1, names...
  local when=$1 name pid
  shift
  for name in "$@"; do
    pid=$(eval echo "\$pid_$name")
    eval "cpu${when}_$name=$(peers_cpu_ticks "$pid")"
    eval "rss${when}_$name=$(peers_rss_kb "$pid")"
    eval "anon${when}_$name=$(peers_anon_kb "$pid")"
  done
}

# key=value pairs of what the named processes cost over the signal.
peers_costs() { # names...
  local hz name t
  hz=$(getconf CLK_TCK)
  for name in "$@"; do
    t=$(($(eval echo "\$cpu1_$name") - $(eval echo "\$cpu0_$name")))
    printf ' cpu_%s=%s rss0_%s=%s rss1_%s=%s anon1_%s=%s' \
      "$name" "$(awk -v t="$t" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.2f", t / hz * 60 / s }')" \
      "$name" "$(eval echo "\$rss0_$name")" "$name" "$(eval echo "\$rss1_$name")" \
      "$name" "$(eval echo "\$anon1_$name")"
  done
}

# Plays the feed into two JACK input ports and records, in one file and so
# on one clock, the feed as played and what two output ports give back; then
# analyses the second pair against the first into analysis (the analyzer's
# pairs). Samples the named processes as the signal starts and ends.
peers_play_and_record() { # "in1 in2", "out1 out2", process names...
  local -a inputs outputs played
  read -r -a inputs <<<"$1"
  read -r -a outputs <<<"$2"
  shift 2
  peers_start player sndfile-jackplay "$work/feed.wav"
  peers_wait_ports jackplay out_
  mapfile -t played < <(peers_ports jackplay out_)
  jack_connect "${played[0]}" "${inputs[0]}" && jack_connect "${played[1]}" "${inputs[1]}" || exit 1
  local length
  length=$(awk -v s="$seconds" -v l="$lead" 'BEGIN { print s + l + 1 }')
  peers_start recorder jack_capture --daemon --bitdepth 16 --channels 4 \
    --port "${played[0]}" --port "${played[1]}" --port "${outputs[0]}" --port "${outputs[1]}" \
    --recording-time "$length" "$work/capture.wav"
  sleep "$lead"
  peers_sample 0 "$@"
  sleep "$seconds"
  peers_sample 1 "$@"
  wait "$pid_recorder"
  [[ -s $work/capture.wav ]] || { echo "$me: nothing was recorded: $(cat "$work/recorder.log")" >&2; exit 1; }
  sox -q "$work/capture.wav" "$work/played.wav" remix 1 2 &&
    sox -q "$work/capture.wav" "$work/received.wav" remix 3 4 || exit 1
  analysis=$("$analyze" "$work/played.wav" "$work/received.wav" --signal "$signal") || exit 1
}

peers_settings() {
  printf 'signal=%s clock_ppm=%s delay_ms=%s jitter_ms=%s loss_pct=%s reorder=%s seconds=%s' "$signal" "$clock_ppm" "$delay" "$jitter" "$loss" "$reorder" "$seconds"
  [[ -z $jitter_steps ]] || printf ' jitter_steps=%s' "$jitter_steps"
}
