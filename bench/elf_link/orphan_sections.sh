#!/usr/bin/env bash
# How the test link driver's ELF link grows with the number of output
# sections: one object holding N distinct orphan sections (.s0 ... .sN-1,
# one byte each) linked statically, for N and 2N, with the growth (the
# second over the first; at most 2.3 is linear enough), and the 100,000
# sections case beside ld.lld --threads=1.  Median CPU time (user + sys) of
# RUNS runs.
#   bench/elf_link/orphan_sections.sh [build-folder] [runs] [N]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/../build}
runs=${2:-5}
small=${3:-10000}
driver="$build/tests/link_driver/elf/link_driver"
[ -x "$driver" ] || { echo "build $driver first (./build.sh)" >&2; exit 1; }
. "$here/cpu_median.sh"
# precise_median RUNS COMMAND...: as cpu_median, to the millisecond (the
# shell's own timing of the child), since these links take tens of them.
precise_median() {
  local runs=$1 times=() t
  shift
  for _ in $(seq "$runs"); do
    t=$( { TIMEFORMAT='%3U %3S'; time "$@" > /dev/null 2>&1; } 2>&1 | tail -1)
    times+=("$(awk '{ printf "%d", ($1 + $2) * 1000 }' <<< "$t")")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# make_object N: $work/oN.o
make_object() {
  python3 - "$1" > "$work/o$1.s" <<'EOF'
import sys
n = int(sys.argv[1])
print('.globl _start\n.text\n_start: ret')
for i in range(n):
    print('.section .s%d,"a"\n.byte 1' % i)
EOF
  clang --target=i686-linux -c "$work/o$1.s" -o "$work/o$1.o"
}

large=100000
for n in "$small" $((small * 2)) "$large"; do make_object "$n"; done
t1=$(precise_median "$runs" "$driver" -static -o "$work/out" "$work/o$small.o")
t2=$(precise_median "$runs" "$driver" -static -o "$work/out" "$work/o$((small * 2)).o")
tl=$(precise_median "$runs" "$driver" -static -o "$work/out" "$work/o$large.o")
tp=$(precise_median "$runs" ld.lld -m elf_i386 --threads=1 -static -o "$work/peer" "$work/o$large.o")
echo "orphan sections, median CPU of $runs runs"
echo "  $small: ${t1} ms   $((small * 2)): ${t2} ms   growth $(ratio "$t2" "$t1")x (at most 2.3)"
echo "  $large: ${tl} ms (under 5000)   ld.lld: ${tp} ms   ratio $(ratio "$tl" "$tp")"
