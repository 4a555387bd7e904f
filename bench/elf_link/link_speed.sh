#!/usr/bin/env bash
# Times the test link driver linking the benchmark's ELF objects into a
# static executable and a shared object, beside cat of the same objects in
# the same run; prints the peak memory of each.  Make the inputs first with
# bench/make_inputs.sh; OBJS names another folder of objects (made with
# -Wa,-mrelax-relocations=no: the i386 back end has no R_386_GOT32X).
#   [OBJS=folder] bench/elf_link/link_speed.sh [build-folder] [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/../build}
runs=${2:-3}
objs=("${OBJS:-$here/out/elf}"/*.o)
driver="$build/tests/link_driver/elf/link_driver"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

best() {  # best wall time of $runs runs, and peak resident KiB of the last
  local best_t="" kib=0
  for _ in $(seq "$runs"); do
    local start end t
    start=$(date +%s.%N)
    /usr/bin/time -f %M -o "$out/mem" "$@" > /dev/null
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc)
    if [ -z "$best_t" ] || (( $(echo "$t < $best_t" | bc) )); then best_t=$t; fi
    kib=$(tail -1 "$out/mem")
  done
  printf '%8.3f s %8d KiB  %s\n' "$best_t" "$kib" "$*" | cut -c1-120
}

echo "${#objs[@]} objects, $(cat "${objs[@]}" | wc -c) bytes"
best cat "${objs[@]}"
best "$driver" -static -o "$out/static" "${objs[@]}"
best "$driver" -shared --job emit_hash -o "$out/shared.so" "${objs[@]}"
