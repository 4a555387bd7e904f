#!/usr/bin/env bash
# Address lookups in a program whose compilation units overlap.  Generated
# i386 programs (gen_overlapping_units.py, clang's integrated assembler,
# ld.lld) of N one-function units, each covering its function and the next
# one, after a unit that covers all of .text: the median CPU time (user +
# sys, perf's task clock) of `pinpos -f` on 10 random addresses per unit at
# 4,000 and 8,000 units, and the growth for twice the units (and twice the
# addresses).
#
#   bench/pinpos/overlapping_units_speed.sh [runs, default 5]
#
# Uses $BIN/pinpos (BIN defaults to build/bin).  The programs are built
# once under bench/out/overlapping_units/ (not kept in git).
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=${1:-5}
bin=${BIN:-build/bin}
out=bench/out/overlapping_units
gen=bench/pinpos/gen_overlapping_units.py
[ -x "$bin/pinpos" ] || { echo "build $bin/pinpos first (./build.sh)" >&2; exit 1; }
command -v perf > /dev/null || { echo "needs perf" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# make_case UNITS: $out/oUNITS.elf and $out/oUNITS.addresses.
make_case() {
  local units=$1
  if [ ! -f "$out/o$units.elf" ]; then
    python3 "$gen" assembly "$units" "$work/o.s"
    clang --target=i686-linux -c "$work/o.s" -o "$work/o.o"
    ld.lld -m elf_i386 -Ttext=0x401000 -o "$out/o$units.elf" "$work/o.o"
  fi
  [ -f "$out/o$units.addresses" ] ||
    python3 "$gen" addresses "$units" $((units * 10)) "$out/o$units.addresses"
}

source bench/cpu_median.sh
cpu() { task_clock_median "$runs" "$@"; }

declare -A seconds
echo "median CPU of $runs runs, pinpos -f, 10 addresses per unit"
for units in 4000 8000; do
  make_case "$units"
  input=$out/o$units.addresses seconds[$units]=$(cpu "$bin/pinpos" -f -e "$out/o$units.elf")
  printf '%5s units  %6s addresses  %8s s\n' "$units" $((units * 10)) "${seconds[$units]}"
done
r=$(ratio "${seconds[8000]}" "${seconds[4000]}")
printf 'growth 4,000 -> 8,000 units: %6sx (limit 2.3: %s)\n' "$r" "$(verdict "$r" 2.3)"
