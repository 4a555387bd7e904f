#!/usr/bin/env bash
# A plain tranbeck copy and strip -g of a large PE image with DWARF (clang
# and lld-link /debug:dwarf, UNITS x FUNCS generated functions, made once
# under bench/out/strip/), beside cat of the same file: median CPU time
# (user + system) of several runs and the ratios.
#
#   bench/strip/pe_copy_speed.sh [runs, default 7]
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-7}
units=${UNITS:-30}
funcs=${FUNCS:-1500}
jobs=${JOBS:-4}
bin=build/bin
for p in tranbeck strip; do
  [ -x "$bin/$p" ] || { echo "build $bin/$p first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time" >&2; exit 1; }
source bench/cpu_median.sh

out=bench/out/strip/pe-$units-$funcs
image=$out/image.dll
if [ ! -r "$image" ]; then
  mkdir -p "$out/src"
  seq 0 $((units - 1)) | xargs -P "$jobs" -I{} python3 bench/gen_source.py {} "$funcs" "$out/src/u{}.c"
  sed -i "s/\bf_${units}_\([0-9]*\)/f_0_\1/g" "$out/src/u$((units - 1)).c"
  seq 0 $((units - 1)) | xargs -P "$jobs" -I{} clang --target=i686-w64-mingw32 -O0 -gdwarf-4 \
    -ffreestanding -fno-builtin -fno-stack-protector -w -c -o "$out/u{}.obj" "$out/src/u{}.c"
  lld-link -lldmingw /machine:x86 /dll /noentry /nodefaultlib /debug:dwarf /out:"$image" \
    "$out"/u*.obj
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat "$image" > /dev/null
cat_ms=$(cpu_median "$runs" sh -c "cat '$image' > '$work/out'")
copy_ms=$(cpu_median "$runs" "$bin/tranbeck" "$image" "$work/out")
strip_ms=$(cpu_median "$runs" "$bin/strip" -g -o "$work/out" "$image")
printf '%s: %s bytes, %s functions (median CPU of %s runs)\n' "$image" \
  "$(stat -c %s "$image")" "$((units * funcs))" "$runs"
printf '%-10s %7s ms\n' cat "$cat_ms"
printf '%-10s %7s ms  %6s x cat\n' tranbeck "$copy_ms" "$(ratio "$copy_ms" "$cat_ms")"
printf '%-10s %7s ms  %6s x cat  %6s x the copy\n' "strip -g" "$strip_ms" \
  "$(ratio "$strip_ms" "$cat_ms")" "$(ratio "$strip_ms" "$copy_ms")"
