#!/usr/bin/env bash
# symtell -n on an i386 ELF object with 200,000 global symbols, beside
# `LC_ALL=C sort` of a file of the same names and `cat` of the object:
# best wall time and peak memory of each.  symtell should stay within twice
# the time of the sort.
#
#   bench/symtell/numeric_sort_speed.sh [symbols, default 200000] [runs, default 5]
#
# Uses build/bin/symtell (run ./build.sh first); the inputs are made with
# clang in a temporary folder that is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."

symbols=${1:-200000}
runs=${2:-5}
program=build/bin/symtell
[ -x "$program" ] || { echo "build $program first (./build.sh)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Global labels in .text, one byte apart, written in a shuffled order so
# that neither the name nor the address order is the file's.
python3 - "$work/big.s" "$work/names" "$symbols" <<'PY'
import random, sys
source, names, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
order = list(range(count))
random.Random(1).shuffle(order)
with open(source, "w") as out, open(names, "w") as listed:
    out.write("\t.text\n")
    for i in order:
        out.write("\t.globl sym_%d\nsym_%d:\n\tnop\n" % (i, i))
        listed.write("sym_%d\n" % i)
PY
clang --target=i686-linux -c "$work/big.s" -o "$work/big.o"

# measure COMMAND...: best time in ms and peak memory in KiB.
source bench/time_and_peak.sh

export LC_ALL=C
cat "$work/big.o" "$work/names" > /dev/null
read -r symtell_ms symtell_kb < <(measure "$program" -n "$work/big.o")
read -r sort_ms sort_kb < <(measure sort "$work/names")
read -r cat_ms cat_kb < <(measure cat "$work/big.o")
lines=$("$program" -n "$work/big.o" | wc -l)

printf 'object: %s bytes, %s symbols, %s lines listed\n' \
  "$(stat -c %s "$work/big.o")" "$symbols" "$lines"
printf '%-22s %8s ms  %8s KiB peak (best of %s)\n' "symtell -n" "$symtell_ms" "$symtell_kb" "$runs"
printf '%-22s %8s ms  %8s KiB peak\n' "LC_ALL=C sort names" "$sort_ms" "$sort_kb"
printf '%-22s %8s ms  %8s KiB peak\n' "cat object" "$cat_ms" "$cat_kb"
awk -v s="$symtell_ms" -v t="$sort_ms" 'BEGIN {
  ratio = t > 0 ? s / t : 0
  printf "symtell / sort: %.2f (%s)\n", ratio, ratio <= 2 ? "within 2x" : "over 2x"
}'
