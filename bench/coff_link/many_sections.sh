#!/usr/bin/env bash
# How the test link driver's PE link grows with sections that carry
# symbols: a clang -ffunction-sections object of N functions and a table of
# their addresses, linked as an image for N/4 ... N, with each doubling's
# growth (at most 2.3 is linear enough) and the N case beside lld-link
# /threads:1 (at most 3x); then `-r` of the N/2 object; then a generated
# object of M one-byte `.text$fK` sections with one external symbol each,
# for M and 2M.  Median CPU time (perf's task clock, ms) of RUNS runs: these
# links take tens of milliseconds, finer than /usr/bin/time counts.
#   bench/coff_link/many_sections.sh [build-folder] [runs] [N] [M]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/../build}
runs=${2:-5}
large=${3:-30000}
pieces=${4:-16000}
driver="$build/tests/link_driver/link_driver"
[ -x "$driver" ] || { echo "build $driver first (./build.sh)" >&2; exit 1; }
. "$here/cpu_median.sh"
# cpu_ms RUNS COMMAND...: task_clock_median in milliseconds.
cpu_ms() { task_clock_median "$@" | awk '{ printf "%d", $1 * 1000 + 0.5 }'; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# functions N: $work/fN.obj, N functions in sections of their own and a
# table of their addresses; the entry calls through it.
functions() {
  python3 - "$1" > "$work/f$1.c" <<'EOF'
import sys
n = int(sys.argv[1])
for i in range(n):
    print('int f%d(int x) { return x + %d; }' % (i, i))
print('int (*const table[])(int) = {')
print(',\n'.join('  f%d' % i for i in range(n)))
print('};')
print('int start(void) { int h = 0; for (int i = 0; i < %d; i++) h = table[i](h); return h; }' % n)
EOF
  clang --target=i686-w64-mingw32 -ffunction-sections -fdata-sections -O0 -c "$work/f$1.c" \
    -o "$work/f$1.obj"
}

# pieces M: $work/pM.obj, M one-byte code sections, one external each.
pieces() {
  python3 - "$1" > "$work/p$1.s" <<'EOF'
import sys
n = int(sys.argv[1])
print('.text\n.globl _start\n_start: ret')
for i in range(n):
    print('.section .text$f%d,"xr"\n.globl _f%d\n_f%d: ret' % (i, i, i))
EOF
  clang --target=i686-w64-mingw32 -c "$work/p$1.s" -o "$work/p$1.obj"
}

sizes=($((large / 4)) $((large / 2)) "$large")
for n in "${sizes[@]}"; do functions "$n"; done
pieces "$pieces"
pieces $((pieces * 2))

echo "PE link, functions in sections of their own; median CPU of $runs runs"
previous=
for n in "${sizes[@]}"; do
  t=$(cpu_ms "$runs" "$driver" -o "$work/out.exe" "$work/f$n.obj")
  line="  $n functions: $t ms"
  [ -n "$previous" ] && line="$line   growth $(ratio "$t" "$previous")x (at most 2.3)"
  echo "$line"
  previous=$t
done
peer=$(cpu_ms "$runs" lld-link -lldmingw /machine:x86 /threads:1 /entry:start \
  /subsystem:console /nodefaultlib /out:"$work/peer.exe" "$work/f$large.obj")
echo "  lld-link, $large functions: $peer ms   ours over theirs $(ratio "$t" "$peer")x (at most 3)"
t=$(cpu_ms "$runs" "$driver" -r -o "$work/out.obj" "$work/f$((large / 2)).obj")
echo "  -r of $((large / 2)) functions: $t ms"
t1=$(cpu_ms "$runs" "$driver" -o "$work/out.exe" "$work/p$pieces.obj")
t2=$(cpu_ms "$runs" "$driver" -o "$work/out.exe" "$work/p$((pieces * 2)).obj")
echo "  $pieces one-symbol sections: $t1 ms   $((pieces * 2)): $t2 ms" \
  "  growth $(ratio "$t2" "$t1")x"
