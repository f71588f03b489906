#!/usr/bin/env bash
# Installs the Debian packages Kestrel needs, when any is missing.
# Sourced by run.sh and test.sh; quiet when everything is there.

# Let ccache share results between clones and build folders.
export CCACHE_BASEDIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

KESTREL_BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache
  clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libopus-dev libflac-dev libtwolame-dev libmp3lame-dev libmpg123-dev
  libsoxr-dev libsndfile1-dev libpulse-dev libsqlite3-dev libdbus-1-dev
  libjack-jackd2-dev libasound2-dev qt6-base-dev qt6-svg-dev
)
# What the tests drive from outside: sound servers (PulseAudio, also through
# ALSA's pulse device; JACK on its dummy back end), two file inspectors
# (libsndfile's and ffmpeg's, which read the recordings each its own way)
# and a private message bus; the makers of the audio files the library
# imports; the routers of the NAT tests (network namespaces, nftables, a
# UPnP gateway); and the X server without a screen that the window's
# screenshots are taken on.
KESTREL_TEST_PACKAGES=(pulseaudio libasound2-plugins jackd2 sndfile-programs ffmpeg dbus-daemon sox lame twolame
  iproute2 nftables miniupnpd xvfb xauth)
# What the link measurements of bench/peers/ run, beside Kestrel: the peers
# (JackTrip on a JACK server; GStreamer's Opus, RTP, UDP and JACK elements),
# a JACK player and recorder, sox to cut the recordings, and espeak-ng for
# the speech signal. Not part of the test run; installed by
# 'scripts/deps.sh bench'.
KESTREL_BENCH_PACKAGES=(
  jackd2 jacktrip jack-capture sndfile-tools sox python3 espeak-ng
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
)

kestrel_missing_packages() {
  local p missing=()
  for p in "$@"; do
    if [[ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null)" != "ii "* ]]; then
      missing+=("$p")
    fi
  done
  echo "${missing[@]}"
}

kestrel_ensure_packages() {
  local missing
  missing=$(kestrel_missing_packages "$@")
  [[ -z "$missing" ]] && return 0
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    if command -v sudo >/dev/null; then
      sudo=(sudo)
    else
      echo "kestrel: these packages are missing and I am not root: $missing" >&2
      return 1
    fi
  fi
  echo "kestrel: installing $missing" >&2
  export DEBIAN_FRONTEND=noninteractive
  # Refresh the package lists only when one of the packages is unknown to them.
  local p
  for p in $missing; do
    if ! apt-cache show "$p" >/dev/null 2>&1; then
      "${sudo[@]}" apt-get update -qq >/dev/null || return 1
      break
    fi
  done
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends $missing >/dev/null || return 1
}

# Run as a command: installs the named package sets (build, test, bench).
if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  [[ $# -gt 0 ]] || { echo "usage: $0 build|test|bench..." >&2; exit 2; }
  for set in "$@"; do
    case $set in
      build) kestrel_ensure_packages "${KESTREL_BUILD_PACKAGES[@]}" || exit 1 ;;
      test) kestrel_ensure_packages "${KESTREL_TEST_PACKAGES[@]}" || exit 1 ;;
      bench) kestrel_ensure_packages "${KESTREL_BENCH_PACKAGES[@]}" || exit 1 ;;
      *) echo "$0: unknown package set: $set (build, test or bench)" >&2; exit 2 ;;
    esac
  done
fi
