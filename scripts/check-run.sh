#!/usr/bin/env bash
# Runs the README's run command as a new user would, non-interactively:
# 'scripts/run.sh --version' must print the version and succeed, and
# 'scripts/run.sh --headless' must start, then stop cleanly on SIGTERM.
# It runs in a scratch folder with its own runtime and config folders, so it
# neither meets a Kestrel the user runs nor leaves files in the clone.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-run-check-XXXXXX")
chmod 700 "$work"
pid=
cleanup() {
  [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "run command check: $*" >&2
  [[ -f $work/out ]] && sed 's/^/  | /' "$work/out" | tail -20 >&2
  exit 1
}
cd "$work" || exit 1
export XDG_RUNTIME_DIR=$work XDG_CONFIG_HOME=$work/config

"$root/scripts/run.sh" --version >"$work/out" 2>&1 || fail "'scripts/run.sh --version' failed (exit status $?)"
version=$(tail -1 "$work/out")
[[ $version == Kestrel*V[0-9]* ]] || fail "'scripts/run.sh --version' printed no version"

# The program is built by now, so this start is quick.
"$root/scripts/run.sh" --headless >"$work/out" 2>&1 &
pid=$!
for _ in $(seq 100); do
  grep -q '^status ' "$work/out" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
kill -0 "$pid" 2>/dev/null || { wait "$pid"; fail "'scripts/run.sh --headless' ended by itself (exit status $?)"; }
grep -q '^status ' "$work/out" || fail "'scripts/run.sh --headless' printed no status line within 20 s"
kill -TERM "$pid"
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "'scripts/run.sh --headless' still runs 10 s after SIGTERM"
wait "$pid"
rc=$?
pid=
((rc == 0)) || fail "'scripts/run.sh --headless' ended with exit status $rc on SIGTERM"
echo "run command check: '$version'; headless started and stopped on SIGTERM"
