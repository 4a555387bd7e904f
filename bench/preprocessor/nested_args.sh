#!/usr/bin/env bash
# Calls nested in arguments through the test client: one line
# f(f(f(...1...))) LEVELS deep after `#define f(x) x` (50,000 by default)
# and one twice as deep, with the stack limit lifted (each level recurses
# once).  Prints the median CPU time (user + system) and the largest peak
# resident set of RUNS runs of each, the ratio of the times, and whether the
# first stays within 1 GiB and 10 s and the second within 2.3 times its
# time.
#
#   bench/preprocessor/nested_args.sh [levels, default 50000] [runs, default 5]
#
# Uses build/tests/cpp_probe (ninja -C build cpp_probe).
set -euo pipefail
cd "$(dirname "$0")/../.."

levels=${1:-50000}
runs=${2:-5}
probe=$PWD/build/tests/cpp_probe
[ -x "$probe" ] || { echo "build $probe first (ninja -C build cpp_probe)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/nested-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
source bench/cpu_median.sh

for n in "$levels" "$((levels * 2))"; do
  python3 - "$work/nested$n.c" "$n" <<'PY'
import sys
path, n = sys.argv[1], int(sys.argv[2])
with open(path, "w") as f:
    f.write("#define f(x) x\n" + "f(" * n + "1" + ")" * n + "\n")
PY
done

ulimit -s unlimited

# peak COMMAND...: the largest resident set in KiB of $runs runs.
peak() {
  local most=0 kb
  for _ in $(seq "$runs"); do
    /usr/bin/time -o "$work/time" -f '%M' "$@" > /dev/null 2> /dev/null || true
    kb=$(tail -1 "$work/time")
    if [ "$kb" -gt "$most" ]; then most=$kb; fi
  done
  echo "$most"
}

# The result must be the innermost argument alone.
for n in "$levels" "$((levels * 2))"; do
  got=$("$probe" "$work/nested$n.c" 2>&1)
  [ "$got" = "1" ] || { echo "nested$n.c: unexpected output: ${got:0:200}" >&2; exit 1; }
done

ms1=$(cpu_median "$runs" "$probe" "$work/nested$levels.c")
kb1=$(peak "$probe" "$work/nested$levels.c")
ms2=$(cpu_median "$runs" "$probe" "$work/nested$((levels * 2)).c")
kb2=$(peak "$probe" "$work/nested$((levels * 2)).c")
echo "cpp_probe $levels levels          ${ms1} ms  peak ${kb1} KiB"
echo "cpp_probe $((levels * 2)) levels          ${ms2} ms  peak ${kb2} KiB"
r=$(ratio "$ms2" "$ms1")
echo "twice the depth: ${r} times the time"
within=$(awk -v ms="$ms1" -v kb="$kb1" -v r="$r" \
  'BEGIN { print (ms <= 10000 && kb <= 1048576 && (r == "-" || r <= 2.3)) ? "yes" : "no" }')
echo "within 1 GiB and 10 s, at most 2.3 times for twice the depth: $within"
