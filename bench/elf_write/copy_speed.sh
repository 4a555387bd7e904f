#!/usr/bin/env bash
# ELF writing through the library: copy_driver on the benchmarks' static
# executable and on one relocatable object of its 30,000 functions, whole-
# process time and peak memory, beside cat and `ostrel -h -t` of each file.
#
#   bench/elf_write/copy_speed.sh [runs, default 5]
#
# Needs bench/make_inputs.sh run once (bench/out/big.elf, bench/out/elf/*.o)
# and a build with build/tests/copy_driver/copy_driver and build/bin/ostrel.  The object
# and the copies are made in a temporary folder removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=${1:-5}
copy=build/tests/copy_driver/copy_driver
ostrel=build/bin/ostrel
for p in "$copy" "$ostrel"; do
  [ -x "$p" ] || { echo "build $p first" >&2; exit 1; }
done
[ -r bench/out/big.elf ] || { echo "run bench/make_inputs.sh first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ld.lld -m elf_i386 -r -o "$work/big.o" bench/out/elf/*.o

# measure COMMAND...: best time in ms and peak memory in KiB.
source bench/time_and_peak.sh

row() {
  local name=$1; shift
  local ms kb
  read -r ms kb < <(measure "$@")
  printf '  %-22s %8s ms  %8s KiB peak\n' "$name" "$ms" "$kb"
}

for file in bench/out/big.elf "$work/big.o"; do
  cat "$file" > /dev/null
  "$copy" "$file" "$work/copy" 2> /dev/null || { echo "copy_driver failed on $file" >&2; exit 1; }
  printf '%s: %s bytes, copy %s bytes (best of %s)\n' "$(basename "$file")" \
    "$(stat -c %s "$file")" "$(stat -c %s "$work/copy")" "$runs"
  row "copy_driver" "$copy" "$file" "$work/copy"
  row "cat > /dev/null" cat "$file"
  row "ostrel -h -t" "$ostrel" -h -t "$file"
done
