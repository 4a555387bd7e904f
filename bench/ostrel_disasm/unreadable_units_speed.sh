#!/usr/bin/env bash
# ostrel -d -l on a DLL whose DWARF units are all of a version the reader
# does not take, beside ostrel -d of the same file: the line lookups then
# have nothing to find, so they should add little.  Run at two sizes, the
# second twice the first, to show how the added cost grows.
#
#   bench/ostrel_disasm/unreadable_units_speed.sh [units, default 100] [runs, default 5]
#
# The DLL is built with clang (DWARF 5, i686-w64-mingw32) and lld-link
# /debug:dwarf, which also keeps the COFF symbol table the fallback reads.
# build/bin/ostrel comes from ./build.sh; OSTREL overrides it.
set -euo pipefail
cd "$(dirname "$0")/../.."

units=${1:-100}
runs=${2:-5}
program=${OSTREL:-build/bin/ostrel}
[ -x "$program" ] || { echo "build $program first (./build.sh)" >&2; exit 1; }
for tool in clang lld-link perf; do
  command -v "$tool" > /dev/null || { echo "needs $tool" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/cpu_median.sh

# make_dll N OUT: N units of 60 small functions each.
make_dll() {
  local n=$1 out=$2 dir
  dir=$work/src$n
  mkdir -p "$dir"
  python3 - "$dir" "$n" <<'PY'
import sys
d, n = sys.argv[1], int(sys.argv[2])
for u in range(n):
    with open(f"{d}/u{u}.c", "w") as f:
        f.write(f"static int s{u}(int x) {{ return x * 3; }}\n")
        for i in range(60):
            f.write(f"int f{u}_{i}(int x) {{ int y = x * {i + 3};\n"
                    f"  if (y > {i}) y -= s{u}(x);\n  return y + {u}; }}\n")
PY
  ls "$dir"/u*.c | xargs -P "$(nproc)" -I{} clang --target=i686-w64-mingw32 -gdwarf-5 -O1 -c {} -o {}.obj
  lld-link /dll /noentry /machine:x86 /debug:dwarf /export:f0_0 "/out:$out" "$dir"/u*.obj > /dev/null
}

printf '%-8s %10s %10s %8s\n' units "-d s" "-d -l s" ratio
declare -A with_lines
for n in "$units" $((units * 2)); do
  make_dll "$n" "$work/d$n.dll"
  plain=$(task_clock_median "$runs" "$program" -d "$work/d$n.dll")
  lines=$(task_clock_median "$runs" "$program" -d -l "$work/d$n.dll")
  with_lines[$n]=$lines
  printf '%-8s %10s %10s %8s\n' "$n" "$plain" "$lines" "$(ratio "$lines" "$plain")"
done
growth=$(ratio "${with_lines[$((units * 2))]}" "${with_lines[$units]}")
printf 'doubling the units: -d -l takes %sx the time (limit 2.3: %s)\n' "$growth" "$(verdict "$growth" 2.3)"
