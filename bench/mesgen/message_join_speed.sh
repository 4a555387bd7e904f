#!/usr/bin/env bash
# mesgen on a script of one message of LINES text lines (35 characters
# each), then of twice the lines: the median CPU time (user + sys) of
# RUNS runs and the peak resident set of each, and how the time grows with
# the lines.  Joining the lines of a message must cost what the lines do.
#
#   bench/mesgen/message_join_speed.sh [lines, default 4000] [runs, default 5]
#
# CPU times below a tenth of a second are mostly start-up; 100000 lines give
# a steadier growth figure.
#
# Uses build/bin/mesgen (run ./build.sh first).
set -euo pipefail
cd "$(dirname "$0")/../.."

lines=${1:-4000}
runs=${2:-5}
program=$PWD/build/bin/mesgen
[ -x "$program" ] || { echo "build $program first (./build.sh)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/mesgen-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

make_script() {  # file, lines
  awk -v n="$2" 'BEGIN {
    print "MessageId=1"; print "SymbolicName=MSG_LONG"; print "Language=English"
    for (i = 0; i < n; i++) printf "line %06d of one long message...\n", i
    print "." }' > "$1"
}

# Median CPU seconds and the largest peak KiB of $runs runs.
measure() {  # script
  local cpu=() peak=0 report
  for _ in $(seq "$runs"); do
    (cd "$work" && /usr/bin/time -o "$work/time" -f '%U %S %M' "$program" "$1" > /dev/null 2>&1)
    report=$(tail -1 "$work/time")
    cpu+=("$(awk '{ printf "%.3f", $1 + $2 }' <<< "$report")")
    peak=$(awk -v p="$peak" '{ print ($3 > p) ? $3 : p }' <<< "$report")
  done
  local median
  median=$(printf '%s\n' "${cpu[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  echo "$median $peak"
}

make_script "$work/one.mc" "$lines"
make_script "$work/two.mc" "$((lines * 2))"
read -r t1 p1 <<< "$(measure one.mc)"
read -r t2 p2 <<< "$(measure two.mc)"
awk -v n="$lines" -v t1="$t1" -v p1="$p1" -v t2="$t2" -v p2="$p2" 'BEGIN {
  printf "%6d lines   cpu %7.3f s   peak %8.1f MiB\n", n, t1, p1 / 1024
  printf "%6d lines   cpu %7.3f s   peak %8.1f MiB\n", 2 * n, t2, p2 / 1024
  printf "twice the lines: %.2f x the time (cpu below 0.01 s counts as 0.01 s), %.2f x the peak\n",
         (t2 < 0.01 ? 0.01 : t2) / (t1 < 0.01 ? 0.01 : t1), p2 / p1 }'
