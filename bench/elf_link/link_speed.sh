#!/usr/bin/env bash
# Times the test link driver linking the benchmark's ELF objects into a
# static executable and a shared object, beside cat of the same objects in
# the same run: best wall time (ms) and peak memory (KiB) of each.  Make the
# inputs first with bench/make_inputs.sh; OBJS names another folder of
# objects (made with -Wa,-mrelax-relocations=no: the i386 back end has no
# R_386_GOT32X).
#   [OBJS=folder] bench/elf_link/link_speed.sh [build-folder] [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/../build}
runs=${2:-3}
objs=("${OBJS:-$here/out/elf}"/*.o)
driver="$build/tests/link_driver/elf/link_driver"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$here/time_and_peak.sh"

echo "${#objs[@]} objects, $(cat "${objs[@]}" | wc -c) bytes (ms, KiB)"
echo "cat:    $(measure cat "${objs[@]}")"
echo "static: $(measure "$driver" -static -o "$work/static" "${objs[@]}")"
echo "shared: $(measure "$driver" -shared --job emit_hash -o "$work/shared.so" "${objs[@]}")"
ls "$work/static" "$work/shared.so" > /dev/null
