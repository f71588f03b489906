#!/usr/bin/env bash
# Checks that the README's run command works and that the sources are
# formatted, then builds Kestrel twice and runs every test: a
# warnings-as-errors build with gcc, then the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer (clang, which also builds
# the fuzz targets; CTest runs each briefly). Last, the tests whose objects
# share state between threads run once more under ThreadSanitizer (clang;
# only their own executable and the libraries it needs are built).
# Installs whatever Debian packages are missing first.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/deps.sh"
kestrel_ensure_packages "${KESTREL_BUILD_PACKAGES[@]}" "${KESTREL_TEST_PACKAGES[@]}" || exit 1

# One test run at a time per machine: concurrent runs (several checkouts)
# would fight over the cores, the PulseAudio test server and loopback ports.
exec 9>"${TMPDIR:-/tmp}/kestrel-test.lock"
if ! flock -n 9; then
  echo "== waiting for another test run on this machine to finish"
  flock 9
fi

jobs=$(nproc)
status=0

echo "== run command (README)"
"$root/scripts/check-run.sh" || status=1

echo "== format (clang-format)"
"$root/scripts/check-format.sh" || status=1

configure() { # dir, extra cmake args...
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null || return 1
}

echo "== build (gcc, warnings as errors)"
gcc_dir="$root/build/ci-gcc"
configure "$gcc_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_WERROR=ON \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DKESTREL_BUILD_BENCH=ON &&
  cmake --build "$gcc_dir" -j "$jobs" -- --quiet || exit 1

echo "== build (clang, AddressSanitizer + UndefinedBehaviorSanitizer, fuzzers)"
san_dir="$root/build/ci-asan"
configure "$san_dir" -DCMAKE_BUILD_TYPE=Debug -DKESTREL_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKESTREL_SANITIZE=address,undefined -DKESTREL_FUZZ=ON &&
  cmake --build "$san_dir" -j "$jobs" -- --quiet || exit 1

echo "== build (clang, ThreadSanitizer: the tests that share state between threads)"
tsan_dir="$root/build/ci-tsan"
configure "$tsan_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKESTREL_SANITIZE=thread &&
  cmake --build "$tsan_dir" -j "$jobs" --target kestrel_thread_tests -- --quiet || exit 1

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== tests (gcc build)"
(cd "$gcc_dir" && ctest -j "$jobs" --output-on-failure --label-exclude fuzz) || status=1

echo "== tests (sanitizer build, with fuzzers)"
(cd "$san_dir" && ctest -j "$jobs" --output-on-failure) || status=1

echo "== tests (ThreadSanitizer build)"
(cd "$tsan_dir" && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest -j "$jobs" --output-on-failure --label-regex '^thread$') || status=1
exit $status
