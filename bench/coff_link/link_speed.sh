#!/usr/bin/env bash
# The test link driver against lld-link /threads:1 on the benchmark's mingw
# objects, in one run: an executable image (entry bench_run, which calls
# every unit); median CPU time over RUNS runs and peak memory of each, and
# our figures over theirs.  Make the inputs first, for the figures the link
# work is judged by 400 objects of 150 functions:
#   UNITS=400 FUNCS=150 bench/make_inputs.sh
# With KEEP=folder the output stays there, to compare it between builds.
#   [KEEP=folder] bench/coff_link/link_speed.sh [build-folder] [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/../build}
runs=${2:-5}
objs=("$here"/out/pe/*.obj)
driver="$build/tests/link_driver/link_driver"
. "$here/link_compare.sh"
link_setup "${objs[@]}"
echo "${#objs[@]} objects, $(cat "${objs[@]}" | wc -c) bytes; ours vs lld-link /threads:1, median of $runs"
compare image "$driver -e bench_run -o $out/ours.exe \$(cat $list)" \
  "lld-link -lldmingw /machine:x86 /threads:1 /entry:bench_run /subsystem:console /nodefaultlib /out:$work/theirs.exe \$(cat $list)"
