#!/usr/bin/env bash
# Builds Kestrel (installing what it needs) and runs it. Arguments go to kestrel;
# with none it opens the window (or, without a display, runs headless).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/deps.sh"
kestrel_ensure_packages "${KESTREL_BUILD_PACKAGES[@]}"

build="$root/build/release"
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESTREL_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target kestrel
exec "$build/bin/kestrel" "$@"
