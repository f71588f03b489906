#!/usr/bin/env bash
# Takes the README's pictures of the window, idle and in a call, on a virtual
# X server: the window call test drives a call against a headless Kestrel
# and saves the window at both moments into docs/images/. The dialogs' tests
# save each dialog there too (docs/images/dialog-*.png), and the library
# panel's test its list (docs/images/library-panel.png).
# KESTREL_BUILD_DIR picks a configured build folder (default build/screenshots).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/deps.sh"
kestrel_ensure_packages "${KESTREL_BUILD_PACKAGES[@]}" xvfb xauth

build=${KESTREL_BUILD_DIR:-$root/build/screenshots}
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target kestrel kestrel_window_call_tests kestrel_ui_tests

out="$root/docs/images"
mkdir -p "$out"
KESTREL_SCREENSHOT_DIR="$out" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x800x24" "$build/tests/ui_call/kestrel_window_call_tests"
KESTREL_SCREENSHOT_DIR="$out" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x800x24" "$build/tests/ui/kestrel_ui_tests" \
  --gtest_filter='DirEntry*:DirSearch*:DirectoryServer*:About*:LibraryImportPanel*:*NamesLineUp*:DialogScreenshots.*'
echo "screenshots: $out/window-idle.png $out/window-call.png $out/dialog-*.png $out/library-panel.png"
