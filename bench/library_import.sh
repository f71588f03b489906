#!/usr/bin/env bash
# Import speed of the audio library: a 5-minute 44.1 kHz stereo WAV file and
# the same audio as a 192 kbit/s MP3, imported with `kestrel --library import`
# with the standard converter and with HighQualitySRC, as times real time.
# Needs sox and lame (scripts/deps.sh test). Usage: bench/library_import.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kestrel="${1:-$root/build/dev}/bin/kestrel"
[[ -x "$kestrel" ]] || { echo "no $kestrel: build the kestrel target first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=300

# Two tones and some noise, so the MP3 encoder has something to do.
sox -n -r 44100 -c 2 -b 16 "$work/source.wav" synth $seconds sine 440 sine 1250 \
  synth $seconds pinknoise mix vol 0.3
lame --quiet -b 192 "$work/source.wav" "$work/source.mp3"

for quality in 0 1; do
  for kind in wav mp3; do
    rm -rf "$work/Library"
    printf '[Library]\nLocation=%s/Library\n[Audio]\nHighQualitySRC=%s\n' "$work" $quality >"$work/k.ini"
    start=$(date +%s.%N)
    "$kestrel" --ini "$work/k.ini" --library import "$work/source.$kind" >/dev/null
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" -v len=$seconds -v kind=$kind -v q=$quality 'BEGIN {
      printf "import %s, 5 min 44.1 kHz stereo, %s converter: %.2f s, %.0f x real time\n",
        kind, q ? "HighQualitySRC" : "standard", e - s, len / (e - s) }'
  done
done
