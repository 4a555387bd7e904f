#!/usr/bin/env bash
# The DWARF displays of ostrel on the benchmark's big.elf: whole-process time
# and peak memory, beside cat of the same file.
#
#   bench/ostrel/dwarf_speed.sh [file, default bench/out/big.elf] [runs, default 5]
#
# bench/make_inputs.sh makes bench/out/big.elf; build/bin/ostrel comes from
# ./build.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."

file=${1:-bench/out/big.elf}
runs=${2:-5}
program=build/bin/ostrel
[ -x "$program" ] || { echo "build $program first (./build.sh)" >&2; exit 1; }
[ -f "$file" ] || { echo "make $file first (bench/make_inputs.sh)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source bench/time_and_peak.sh

cat "$file" > /dev/null
printf 'file: %s, %s bytes\n' "$file" "$(stat -c %s "$file")"
for option in --dwarf=info -WL -WF; do
  read -r ms kb < <(measure "$program" "$option" "$file")
  lines=$({ "$program" "$option" "$file" || true; } | wc -l)
  printf '%-20s %8s ms  %8s KiB peak  %10s lines (best of %s)\n' "ostrel $option" "$ms" "$kb" "$lines" "$runs"
done
read -r cat_ms cat_kb < <(measure cat "$file")
printf '%-20s %8s ms  %8s KiB peak (best of %s)\n' "cat > /dev/null" "$cat_ms" "$cat_kb" "$runs"
