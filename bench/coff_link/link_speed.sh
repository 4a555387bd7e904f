#!/usr/bin/env bash
# Times the test link driver linking the benchmark's mingw objects into an
# executable image (entry bench_run, which calls every unit) beside lld-link
# on the same objects and beside cat of them; prints the peak memory of each
# link.  Make the inputs first with bench/make_inputs.sh.
#   bench/coff_link/link_speed.sh [build-folder] [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/../build}
runs=${2:-3}
objs=("$here"/out/pe/*.obj)
driver="$build/tests/link_driver/link_driver"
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
best "$driver" -e bench_run -o "$out/ours.exe" "${objs[@]}"
best lld-link -lldmingw /machine:x86 /entry:bench_run /subsystem:console /nodefaultlib \
  /out:"$out/theirs.exe" "${objs[@]}"
