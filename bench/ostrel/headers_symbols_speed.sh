#!/usr/bin/env bash
# ostrel -h -t on a 100 MiB i386 ELF image with 200,000 symbols: whole-process
# time and peak memory, beside cat of the same file.
#
#   bench/ostrel/headers_symbols_speed.sh [size in MiB, default 100] [symbols, default 200000] [runs, default 5]
#
# Uses build/bin/ostrel (run ./build.sh first); the input is made with clang
# and ld.lld in a temporary folder that is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."

size_mb=${1:-100}
symbols=${2:-200000}
runs=${3:-5}
program=build/bin/ostrel
[ -x "$program" ] || { echo "build $program first (./build.sh)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Global labels in .text, one byte apart, and a blob that makes the size.
python3 - "$work/big.s" "$size_mb" "$symbols" <<'PY'
import sys
path, size_mb, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, "w") as out:
    out.write("\t.text\n\t.globl _start\n_start:\n\tret\n")
    for i in range(count):
        out.write("\t.globl sym_%d\nsym_%d:\n\tnop\n" % (i, i))
    out.write("\t.data\n\t.globl blob\nblob:\n\t.fill %d, 1, 1\n" % (size_mb * 1024 * 1024))
PY
clang --target=i686-linux -fintegrated-as -c "$work/big.s" -o "$work/big.o"
ld.lld -m elf_i386 "$work/big.o" -o "$work/big.elf"
rm -f "$work/big.o" "$work/big.s"

# measure COMMAND...: best time in ms and peak memory in KiB.
source bench/time_and_peak.sh

cat "$work/big.elf" > /dev/null
read -r ostrel_ms ostrel_kb < <(measure "$program" -h -t "$work/big.elf")
read -r cat_ms cat_kb < <(measure cat "$work/big.elf")
lines=$({ "$program" -h -t "$work/big.elf" || true; } | wc -l)

printf 'file: %s bytes, %s symbols asked for, %s lines of output\n' \
  "$(stat -c %s "$work/big.elf")" "$symbols" "$lines"
printf '%-20s %8s ms  %8s KiB peak (best of %s)\n' "ostrel -h -t" "$ostrel_ms" "$ostrel_kb" "$runs"
printf '%-20s %8s ms  %8s KiB peak (best of %s)\n' "cat > /dev/null" "$cat_ms" "$cat_kb" "$runs"
