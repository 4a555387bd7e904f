#!/usr/bin/env bash
# hdrscope --debug-dump=info on the benchmark's big.elf beside
# ostrel --dwarf=info and cat of the same file: whole-process time and peak
# memory.
#
#   bench/hdrscope/debug_speed.sh [file, default bench/out/big.elf] [runs, default 5]
#
# bench/make_inputs.sh makes bench/out/big.elf; build/bin/hdrscope and
# build/bin/ostrel come from ./build.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."

file=${1:-bench/out/big.elf}
runs=${2:-5}
for program in build/bin/hdrscope build/bin/ostrel; do
  [ -x "$program" ] || { echo "build $program first (./build.sh)" >&2; exit 1; }
done
[ -f "$file" ] || { echo "make $file first (bench/make_inputs.sh)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source bench/time_and_peak.sh

cat "$file" > /dev/null
printf 'file: %s, %s bytes\n' "$file" "$(stat -c %s "$file")"
while read -r label program option; do
  read -r ms kb < <(measure "$program" "$option" "$file")
  lines=$({ "$program" "$option" "$file" || true; } | wc -l)
  printf '%-28s %8s ms  %8s KiB peak  %10s lines (best of %s)\n' "$label $option" "$ms" "$kb" "$lines" "$runs"
done <<'LIST'
hdrscope build/bin/hdrscope --debug-dump=info
ostrel build/bin/ostrel --dwarf=info
LIST
read -r cat_ms cat_kb < <(measure cat "$file")
printf '%-28s %8s ms  %8s KiB peak (best of %s)\n' "cat > /dev/null" "$cat_ms" "$cat_kb" "$runs"
