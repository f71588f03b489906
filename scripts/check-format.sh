#!/usr/bin/env bash
# Checks that every tracked C++ source is formatted as .clang-format says;
# lists the files that differ and fails if there is any. With --fix it
# formats them in place instead.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1
fix=0
case ${1:-} in
  --fix) fix=1 ;;
  "") ;;
  *) echo "usage: $0 [--fix]" >&2; exit 2 ;;
esac
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed" >&2; exit 1; }
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
((${#files[@]} > 0)) || { echo "check-format: no tracked sources found (not a git checkout?)" >&2; exit 1; }
if ((fix)); then
  clang-format -i -- "${files[@]}"
  exit
fi
# One clang-format run for all files; it names each file that differs in
# its "file:line:col: error: code should be clang-formatted" lines.
report=$(clang-format --dry-run -Werror -- "${files[@]}" 2>&1 >/dev/null)
rc=$?
mapfile -t differ < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$report" | sort -u)
if ((rc != 0 && ${#differ[@]} == 0)); then
  echo "check-format: clang-format failed:" >&2
  echo "$report" >&2
  exit 1
fi
if ((${#differ[@]} > 0)); then
  echo "check-format: these files differ from $(clang-format --version | head -1) with .clang-format" \
    "(scripts/check-format.sh --fix formats them):" >&2
  printf '  %s\n' "${differ[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
