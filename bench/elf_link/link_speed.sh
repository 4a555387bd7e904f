#!/usr/bin/env bash
# The test link driver against ld.lld --threads=1 on the benchmark's ELF
# objects, in one run: a static executable, and a shared object with both
# hash tables; median CPU time over RUNS runs and peak memory of each, and
# our figures over theirs.  Make the inputs first, for the figures the
# link work is judged by 400 objects of 150 functions:
#   UNITS=400 FUNCS=150 bench/make_inputs.sh
# OBJS names another folder of objects (made with
# -Wa,-mrelax-relocations=no: the i386 back end has no R_386_GOT32X).  With
# KEEP=folder the outputs stay there, to compare them between builds.
#   [OBJS=folder] [KEEP=folder] bench/elf_link/link_speed.sh [build-folder] [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/../build}
runs=${2:-5}
objs=("${OBJS:-$here/out/elf}"/*.o)
driver="$build/tests/link_driver/elf/link_driver"
. "$here/link_compare.sh"
link_setup "${objs[@]}"
echo "${#objs[@]} objects, $(cat "${objs[@]}" | wc -c) bytes; ours vs ld.lld --threads=1, median of $runs"
compare static "$driver -static -o $out/static \$(cat $list)" \
  "ld.lld -m elf_i386 --threads=1 -static -e _start -o $work/lld-static \$(cat $list)"
compare shared "$driver -shared --job emit_hash --job emit_wox_hash -o $out/shared.so \$(cat $list)" \
  "ld.lld -m elf_i386 --threads=1 -shared --hash-style=both -o $work/lld-shared.so \$(cat $list)"
