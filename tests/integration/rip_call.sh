#!/bin/sh
# A call between two headless Kestrels on loopback, made, watched and ended with kestrel-rip.
# Usage: rip_call.sh KESTREL KESTREL_RIP FOLDER UDP_PORT
# Alpha answers on UDP_PORT; Bravo is driven by remote control. Exit status 0 when every step saw what
# it should; the sides' output stays in FOLDER/alpha and FOLDER/bravo.
set -eu
kestrel=$1 rip=$2 dir=$3 port=$4

start() {  # NAME, then the headless options; sets pid
    mkdir -p "$dir/$1/run"
    chmod 700 "$dir/$1/run"
    printf '[Main]\nIDString=%s\nNoSplash=1\n[RIP]\nPortNumber=0\nTrace=1\n' "$1" >"$dir/$1/KestrelFree.Ini"
    folder=$dir/$1
    shift
    (cd "$folder" && XDG_RUNTIME_DIR="$folder/run" HOME="$folder" XDG_CONFIG_HOME="$folder/config" \
        exec "$kestrel" --headless --ini KestrelFree.Ini --registry "$folder/registry.ini" --audio virtual \
        "$@" >out 2>err) &
    pid=$!
}

fail() {
    echo "rip_call: $*" >&2
    exit 1
}

alpha=
bravo=
trap 'status=$?; kill $alpha $bravo 2>/dev/null || true; wait; exit $status' EXIT
trap 'exit 1' TERM INT

start alpha --listen "$port" --input sine:440
alpha=$pid
start bravo --input sine:997
bravo=$pid

# Bravo's remote-control port, from its report.
tries=0
until grep -q '^remote-control 127.0.0.1:' "$dir/bravo/out" 2>/dev/null; do
    tries=$((tries + 1))
    [ $tries -lt 200 ] || fail "bravo reported no remote-control port"
    sleep 0.1
done
rport=$(sed -n 's/^remote-control 127.0.0.1:\([0-9]*\)$/\1/p' "$dir/bravo/out")
control() { "$rip" --port "$rport" --timeout 30 "$@"; }

control state --wait idle >/dev/null
# Alpha listens once it is idle.
tries=0
until grep -q '^event .* 1035 WM_ENGINE_STATE 16' "$dir/alpha/out" 2>/dev/null; do
    tries=$((tries + 1))
    [ $tries -lt 200 ] || fail "alpha did not start"
    sleep 0.1
done

# A call, its states, what the codec reports of it, and its end.
control connect "127.0.0.1:$port" --coding pcm:0:48000:stereo --wait streaming >"$dir/connect.txt" ||
    fail "first call: $(cat "$dir/connect.txt")"
for state in '32 calling' '48 connected' '50 streaming'; do
    grep -q "^state $state (+" "$dir/connect.txt" || fail "no state $state in: $(cat "$dir/connect.txt")"
done
control destination | grep -qx "destination network 127.0.0.1:$port net-type 0 sub-type 0" ||
    fail "destination: $(control destination)"
control remote | grep -q '^remote "alpha" Kestrel Marlin FREE' || fail "remote: $(control remote)"
control decoder | grep -q '^decoder pcm .* 48000 Hz stereo$' || fail "decoder: $(control decoder)"
control stop --wait idle >/dev/null || fail "the call did not end"
control state | grep -qx 'state 16 idle' || fail "not idle after stop"

# A call that ends by itself: the answering side dies, and the end comes with its cause.
control connect "127.0.0.1:$port" --coding pcm:0:48000:mono --wait streaming >/dev/null ||
    fail "second call did not stream"
control encoder | grep -qx 'encoder pcm 0 bit/s 48000 Hz mono' || fail "encoder: $(control encoder)"
# Once Alpha's audio flows back, its silence will be a connection closed.
tries=0
until control decoder | grep -q '^decoder pcm .* mono$'; do
    tries=$((tries + 1))
    [ $tries -lt 100 ] || fail "no audio from alpha in the second call"
    sleep 0.2
done
kill -KILL $alpha
control watch --until ended --timeout 40 >"$dir/ended.txt" || fail "no end: $(cat "$dir/ended.txt")"
grep -q '^connection-ended internet cause 10054: 10054 Connection closed by remote' "$dir/ended.txt" ||
    fail "end: $(cat "$dir/ended.txt")"
control state | grep -qx 'state 16 idle' || fail "not idle after the end"

grep -q 'CRIP.ActivateListen: Connected to a control application!' "$dir/bravo/Kestrel RIP.Log" ||
    fail "no trace log"
# A command the codec refuses comes back as an error, with exit status 1.
status=0
control connect-isdn 0301234567 >"$dir/refused.txt" || status=$?
[ $status -eq 1 ] && grep -q '^message-error RIP_MAKE_CONNECTION: media type not accepted' "$dir/refused.txt" ||
    fail "ISDN was not refused: $status $(cat "$dir/refused.txt")"
echo "rip_call: done"
