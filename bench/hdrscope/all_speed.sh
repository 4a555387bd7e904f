#!/usr/bin/env bash
# hdrscope -a on a very large shared object: whole-process time and peak
# memory beside `cat` of the same file.  The object exports many versioned
# functions and carries both hash tables and a relocation per function, so
# every display, the relocation display included, has work to do.
#
#   bench/hdrscope/all_speed.sh [functions, default 200000] [runs, default 3]
#
# Uses build/bin/hdrscope (run ./build.sh first); its input is made in a
# temporary folder that is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."

functions=${1:-200000}
runs=${2:-3}
program=build/bin/hdrscope
[ -x "$program" ] || { echo "build $program first (./build.sh)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$functions" <<'PY'
import sys
work, n = sys.argv[1], int(sys.argv[2])
with open(f"{work}/big.c", "w") as f:
    for i in range(n):
        f.write(f"int function_{i}(int x) {{ return x + {i}; }}\n")
        f.write(f"int (*pointer_{i})(int) = function_{i};\n")
with open(f"{work}/big.map", "w") as f:
    half = n // 2
    f.write("V1 { global: " + " ".join(f"function_{i};" for i in range(half)) + " local: *; };\n")
    f.write("V2 { global: " + " ".join(f"function_{i};" for i in range(half, n)) + " } V1;\n")
PY
clang --target=x86_64-linux -fPIC -fintegrated-as -O1 -c "$work/big.c" -o "$work/big.o"
ld.lld -shared --hash-style=both --version-script="$work/big.map" "$work/big.o" -o "$work/big.so"
rm -f "$work/big.o" "$work/big.c"

cat "$work/big.so" > /dev/null
python3 - "$runs" "$work/big.so" "$program" <<'PY'
import os, resource, subprocess, sys, time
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

size = os.path.getsize(path)
print(f"file: {size} bytes")
for label, argv in (("hdrscope -a", [program, "-a", path]), ("hdrscope -a -W", [program, "-a", "-W", path]),
                    ("cat > /dev/null", ["cat", path])):
    ms, kib = measure(argv)
    print(f"{label:<20} {ms:10.1f} ms  peak {kib:8d} KiB  (best of {runs})")
PY
