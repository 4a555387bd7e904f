#!/usr/bin/env bash
# strip -g on the bench's static executable and DLL (bench/make_inputs.sh
# makes them): best wall time and peak memory of several runs, beside cp of
# the same file.  The output goes to a temporary file, the input stays.
#
#   bench/strip/strip_speed.sh [runs, default 5]
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-5}
program=build/bin/strip
[ -x "$program" ] || { echo "build $program first (./build.sh)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time" >&2; exit 1; }
for f in bench/out/big.elf bench/out/big.dll; do
  [ -r "$f" ] || { echo "$f missing: run bench/make_inputs.sh" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Best wall time in ms, largest resident set in KiB, last exit status.
measure() {
  local best="" peak=0 status=0
  for _ in $(seq "$runs"); do
    local report ms kb
    status=0
    /usr/bin/time -o "$work/time" -f '%e %M' "$@" > /dev/null 2> /dev/null || status=$?
    report=$(tail -1 "$work/time")
    ms=$(awk '{ printf "%d", $1 * 1000 }' <<< "$report")
    kb=$(awk '{ print $2 }' <<< "$report")
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    if [ "$kb" -gt "$peak" ]; then peak=$kb; fi
    rm -f "$work/out"
  done
  echo "$best $peak $status"
}

line() {  # label, then the command
  local label=$1
  shift
  read -r ms kb status < <(measure "$@")
  printf '%-34s %8s ms  %8s KiB peak  status %s\n' "$label" "$ms" "$kb" "$status"
}

for f in bench/out/big.dll bench/out/big.elf; do
  cat "$f" > /dev/null
  printf '%s: %s bytes (best of %s)\n' "$f" "$(stat -c %s "$f")" "$runs"
  line "strip -g" "$program" -g -o "$work/out" "$f"
  line "cp" cp "$f" "$work/out"
done
