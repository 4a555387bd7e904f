#!/usr/bin/env bash
# ostrel -g on a large stabs object: whole-process time and peak memory
# beside `cat` of the same file.  The object's stabs describe many
# functions (each with two lines), many globals whose addresses come from
# the symbol table, and many structs.
#
#   bench/debug_info/stabs_speed.sh [functions, default 50000]
#                                   [globals, default 50000] [structs, default 5000]
#                                   [runs, default 3]
#
# Uses build/bin/ostrel (run ./build.sh first); its input is made in a
# temporary folder that is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."

functions=${1:-50000}
globals=${2:-50000}
structs=${3:-5000}
runs=${4:-3}
program=build/bin/ostrel
[ -x "$program" ] || { echo "build $program first (./build.sh)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$functions" "$globals" "$structs" <<'PY'
import sys
work, nf, ng, ns = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
strings = [b""]
offset = [1]
entries = []
def stab(text, type_, desc, value):
    at = 0
    if text:
        at = offset[0]
        strings.append(text.encode())
        offset[0] += len(text) + 1
    entries.append((at, type_, desc, value))
stab("/bench/", 0x64, 0, 0)
stab("big.c", 0x64, 0, 0)
stab("int:t1=r1;-2147483648;2147483647;", 0x80, 0, 0)
for i in range(ns):
    stab(f"s{i}:T{i + 2}=s8a:1,0,32;b:1,32,32;;", 0x80, 0, 0)
for i in range(ng):
    stab(f"g{i}:G1", 0x20, 0, 0)
for i in range(nf):
    stab(f"f{i}:F1", 0x24, 0, 16 * i)
    stab("", 0x44, 2, 0)
    stab("", 0x44, 3, 4)
    stab("", 0x24, 0, 16)
stab("", 0x64, 0, 16 * nf)
with open(f"{work}/big.s", "w") as f:
    f.write('.section .stab,"",@progbits\n')
    f.write(f"  .long 0\n  .byte 0, 0\n  .short {len(entries) & 0xffff}\n  .long {offset[0]}\n")
    for at, t, d, v in entries:
        f.write(f"  .long {at}\n  .byte {t}, 0\n  .short {d}\n  .long {v}\n")
    f.write('.section .stabstr,"",@progbits\n  .byte 0\n')
    for s in strings[1:]:
        f.write('  .asciz "' + s.decode() + '"\n')
    f.write(".data\n")
    for i in range(ng):
        f.write(f"  .globl g{i}\ng{i}:\n  .long {i}\n")
PY
clang --target=i686-linux -c "$work/big.s" -o "$work/big.o"
rm -f "$work/big.s"

cat "$work/big.o" > /dev/null
python3 - "$runs" "$work/big.o" "$program" <<'PY'
import os, sys, time
runs, path, program = int(sys.argv[1]), sys.argv[2], sys.argv[3]

def measure(argv):
    # Each command in a fresh child so that its own peak is the one read.
    best, peak = None, 0
    for _ in range(runs):
        start = time.perf_counter()
        pid = os.fork()
        if pid == 0:
            fd = os.open(os.devnull, os.O_WRONLY)
            os.dup2(fd, 1)
            os.execvp(argv[0], argv)
        _, status, usage = os.wait4(pid, 0)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
        peak = max(peak, usage.ru_maxrss)
    return best * 1000, peak

print(f"file: {os.path.getsize(path)} bytes")
for label, argv in (("ostrel -g", [program, "-g", path]), ("ostrel -e", [program, "-e", path]),
                    ("cat > /dev/null", ["cat", path])):
    ms, kib = measure(argv)
    print(f"{label:<20} {ms:10.1f} ms  peak {kib:8d} KiB  (best of {runs})")
PY
