#!/usr/bin/env bash
# Times tallyrep on coverage files of bench's generated sources, built for the
# host with coverage and run once, beside `cat` of the same files:
#   - `tallyrep -n` over every unit (the readers and the flow-graph solution);
#   - `tallyrep -a -b` over every unit (also lines, cycles and listings);
#   - `tallyrep -a -b` on a generated notes file whose one line holds a chain
#     of CHAIN (default 30) conditional expressions.
# UNITS and FUNCS set the size (default 20 x 1500), REPEAT the runs (best of).
#   bench/tallyrep/coverage_speed.sh [build/bin/tallyrep]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=$(realpath "${1:-$here/../../build/bin/tallyrep}")
units=${UNITS:-20}
funcs=${FUNCS:-1500}
chain=${CHAIN:-30}
repeat=${REPEAT:-5}
jobs=${JOBS:-4}
out=$here/../out/tallyrep
rm -rf "$out"
mkdir -p "$out"
cd "$out"

seq 0 $((units - 1)) | xargs -P "$jobs" -I{} python3 "$here/../gen_source.py" {} "$funcs" unit{}.c
sed -i "s/\bf_${units}_\([0-9]*\)/f_0_\1/g" "unit$((units - 1)).c"
{
  echo "typedef unsigned int u32;"
  for u in $(seq 0 $((units - 1))); do echo "u32 f_${u}_0(u32 x, const char *s);"; done
  echo "int main(void) { u32 h = 0;"
  for u in $(seq 0 $((units - 1))); do echo "  h += f_${u}_0(h, \"entry\");"; done
  echo "  return (int)(h & 0); }"
} > main.c
for src in unit*.c main.c; do
  base=${src%.c}
  echo "clang -O0 -w -fprofile-arcs -ftest-coverage -Xclang -coverage-notes-file=$out/$base.tlyn -Xclang -coverage-data-file=$out/$base.tlyd -c $src -o $base.o"
done | xargs -P "$jobs" -d '\n' -n 1 sh -c
clang -fprofile-arcs -fuse-ld=lld ./*.o -o prog
./prog
# The compiler's own magic words become the notes and data kinds.
python3 - <<'PY'
import glob, struct
for name in glob.glob('*.tlyn') + glob.glob('*.tlyd'):
    data = bytearray(open(name, 'rb').read())
    data[0:4] = struct.pack('<I', 0x746c796e if name.endswith('.tlyn') else 0x746c7964)
    open(name, 'wb').write(data)
PY

# One function whose blocks all lie on line 1: a chain of conditional
# expressions, each a two-way branch joining again, inside a loop that never
# goes round (a macro's do { } while (0)), run once.
python3 - "$chain" <<'PY'
import struct, sys
n = int(sys.argv[1])
def words(*ws): return b''.join(struct.pack('<I', w) for w in ws)
def string(t):
    b = t.encode() + b'\0'
    b += b'\0' * (-len(b) % 4)
    return words(len(b) // 4) + b
def record(tag, body): return words(tag, len(body) // 4) + body
# Blocks: 0 entry, 1 exit, 2 loop head, then per expression a test, two arms
# and nothing else: the next test is the join.
tests = [2 + 3 * i for i in range(n)] + [2 + 3 * n]
nblocks = tests[-1] + 1
notes = words(0x746c796e, 0x3430382a, 7)
notes += record(0x01000000, words(1, 0, 0) + string('chain') + string('chain.c') + words(1))
notes += record(0x01410000, words(*([0] * nblocks)))
arcs = [(0, 2, 1)]
counted = []
for i in range(n):
    t, a, b, nxt = tests[i], tests[i] + 1, tests[i] + 2, tests[i + 1]
    arcs += [(t, a, 0), (t, b, 0), (a, nxt, 1), (b, nxt, 1)]
    counted += [1, 0]
last = tests[-1]
arcs += [(last, 2, 0), (last, 1, 0)]
counted += [0, 1]
bysrc = {}
for s, d, f in arcs: bysrc.setdefault(s, []).append((d, f))
for s in sorted(bysrc):
    notes += record(0x01430000, words(s, *[x for d, f in bysrc[s] for x in (d, f)]))
for blk in range(2, nblocks):
    notes += record(0x01450000, words(blk, 1, 0, 0))
data = words(0x746c7964, 0x3430382a, 7) + record(0x01000000, words(1, 0, 0))
data += record(0x01a10000, b''.join(struct.pack('<Q', c) for c in counted))
data += record(0xa3000000, words(0, 0, 1))
open('chain.tlyn', 'wb').write(notes)
open('chain.tlyd', 'wb').write(data)
open('chain.c', 'w').write('int chain(int x) { do { x = ' + '(x & 1 ? x - 1 : x + 1) + ' * n + '0; } while (0); return x; }\n')
PY

best_of() {  # command... ; prints the best wall time in seconds
  local best='' start end t
  "$@" > /dev/null 2>&1 || true
  for _ in $(seq "$repeat"); do
    start=$(date +%s%N)
    "$@" > /dev/null 2>&1 || true
    end=$(date +%s%N)
    t=$((end - start))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  awk -v t="$best" 'BEGIN { printf "%.4f", t / 1e9 }'
}

files=$(ls ./*.tlyn ./*.tlyd | grep -v chain)
size=$(cat $files | wc -c)
inputs=$(ls unit*.c main.c)
echo "coverage files: $(echo "$files" | wc -l) ($(awk -v s="$size" 'BEGIN { printf "%.1f MiB", s / 1048576 }'))"
echo "cat                $(best_of cat $files) s"
echo "tallyrep -n        $(best_of "$tool" -n $inputs) s"
echo "tallyrep -a -b     $(best_of "$tool" -a -b $inputs) s"
echo "chain of $chain, cat    $(best_of cat chain.tlyn chain.tlyd) s"
echo "chain of $chain, -a -b  $(best_of "$tool" -a -b chain.c) s"
