#!/usr/bin/env bash
# Calls nested in arguments through the test client, in two shapes: one line
# f(f(f(...1...))) after `#define f(x) x` (50,000 levels by default) and
# after `#define f(x) (x)` (8,000 by default), each also twice as deep, each
# with the stack limit lifted (every level recurses once, so all levels are
# expanded) and at the ordinary limit of 8 MiB (the levels past what the stack
# holds stay as written, with one message).  Prints the median CPU time
# (task clock) and the largest peak resident set of RUNS runs of each, the
# ratio of the times for twice the depth, and whether each row keeps its
# limits: the first shape within 1 GiB and 10 s, the second within 100 MiB,
# both at most 2.3 times the time for twice the depth.
#
#   bench/preprocessor/nested_args.sh [levels of x, default 50000]
#       [levels of (x), default 8000] [runs, default 5] [stack limits, default "unlimited 8192"]
#
# Uses build/tests/cpp_probe (ninja -C build cpp_probe), or $PROBE.
set -euo pipefail
cd "$(dirname "$0")/../.."

plain_levels=${1:-50000}
paren_levels=${2:-8000}
runs=${3:-5}
stacks=${4:-unlimited 8192}
probe=${PROBE:-$PWD/build/tests/cpp_probe}
[ -x "$probe" ] || { echo "build $probe first (ninja -C build cpp_probe)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/nested-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
source bench/cpu_median.sh

# make SHAPE LEVELS: the input file's name.
make() {
  local path="$work/$1$2.c"
  python3 - "$path" "$1" "$2" <<'PY'
import sys
path, shape, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
body = "x" if shape == "plain" else "(x)"
with open(path, "w") as f:
    f.write("#define f(x) " + body + "\n" + "f(" * n + "1" + ")" * n + "\n")
PY
  basename "$path"
}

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

# check SHAPE LEVELS FILE: the output is the innermost argument inside what
# the expanded levels put around it, with the levels the stack did not hold as
# written and one message for them.
check() {
  "$probe" "$3" > "$work/out" 2> "$work/err" || { echo "$3: status $?" >&2; exit 1; }
  python3 - "$1" "$2" "$work/out" "$work/err" "$3" <<'PY' || exit 1
import sys
shape, n, out, err, name = sys.argv[1], int(sys.argv[2]), open(sys.argv[3]).read(), open(sys.argv[4]).read(), sys.argv[5]
kept = out.count("f")  # levels left as written
expanded = n - kept
opening = ("(" * expanded if shape == "paren" else "") + "f(" * kept
closing = ")" * (kept + (expanded if shape == "paren" else 0))
message = "" if kept == 0 else 'error %s:2: macro arguments nested too deeply invoking macro "f"\n' % name
if out != opening + "1" + closing + "\n" or err != message:
    sys.exit("%s: unexpected output: %s / %s" % (name, out[:100], err[:200]))
PY
}

# row SHAPE LEVELS STACK MS_LIMIT KB_LIMIT: one line per depth, the ratio and the verdict.
row() {
  local shape=$1 levels=$2 stack=$3 ms_limit=$4 kb_limit=$5
  local one two ms1 kb1 ms2 kb2 r within
  one=$(make "$shape" "$levels")
  two=$(make "$shape" "$((levels * 2))")
  (
    cd "$work"
    ulimit -s "$stack"
    check "$shape" "$levels" "$one"
    check "$shape" "$((levels * 2))" "$two"
    ms1=$(awk -v s="$(task_clock_median "$runs" "$probe" "$one")" 'BEGIN { printf "%d", s * 1000 }')
    kb1=$(peak "$probe" "$one")
    ms2=$(awk -v s="$(task_clock_median "$runs" "$probe" "$two")" 'BEGIN { printf "%d", s * 1000 }')
    kb2=$(peak "$probe" "$two")
    r=$(ratio "$ms2" "$ms1")
    within=$(awk -v ms="$ms1" -v kb="$kb1" -v r="$r" -v ml="$ms_limit" -v kl="$kb_limit" \
      'BEGIN { print (ms <= ml && kb <= kl && (r == "-" || r <= 2.3)) ? "yes" : "no" }')
    printf '%-5s stack %-9s %6d levels %8s ms  peak %8s KiB\n' "$shape" "$stack" "$levels" "$ms1" "$kb1"
    printf '%-5s stack %-9s %6d levels %8s ms  peak %8s KiB\n' "$shape" "$stack" "$((levels * 2))" "$ms2" "$kb2"
    echo "      twice the depth: ${r} times the time; within the limits: $within"
  )
}

for stack in $stacks; do
  row plain "$plain_levels" "$stack" 10000 1048576
  row paren "$paren_levels" "$stack" 10000 102400
done
