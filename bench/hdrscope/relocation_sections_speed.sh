#!/usr/bin/env bash
# hdrscope -r and -a on an object with one relocation section per function
# (-ffunction-sections), for N functions and for twice as many: median CPU
# time (task clock) of each, and the ratio of the larger to the smaller.
# The display's cost must grow with the sections, not with their square:
# the ratio must stay at most 2.3.
#
#   bench/hdrscope/relocation_sections_speed.sh [functions, default 8000] [runs, default 5]
#
# Uses build/bin/hdrscope (run ./build.sh first), or the program named by
# $HDRSCOPE; its inputs are made in a temporary folder removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."

functions=${1:-8000}
runs=${2:-5}
program=${HDRSCOPE:-build/bin/hdrscope}
[ -x "$program" ] || { echo "build $program first (./build.sh)" >&2; exit 1; }
command -v perf > /dev/null || { echo "needs perf" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source bench/cpu_median.sh

make_object() {  # functions, output
  python3 - "$1" > "$work/sections.c" <<'PY'
import sys
for i in range(int(sys.argv[1])):
    print(f"int outside_{i}(int);\nint function_{i}(int x) {{ return outside_{i}(x) + {i}; }}")
PY
  clang --target=x86_64-linux -fintegrated-as -O1 -ffunction-sections -c "$work/sections.c" -o "$2"
}

small=$work/small.o
large=$work/large.o
make_object "$functions" "$small"
make_object $((functions * 2)) "$large"

status=ok
for options in "-r -W" "-a -W"; do
  # shellcheck disable=SC2086
  small_s=$(task_clock_median "$runs" "$program" $options "$small")
  # shellcheck disable=SC2086
  large_s=$(task_clock_median "$runs" "$program" $options "$large")
  r=$(ratio "$large_s" "$small_s")
  v=$(verdict "$r" 2.3)
  [ "$v" = ok ] || status=OVER
  printf 'hdrscope %-6s %6d functions %8.3f s, %6d functions %8.3f s: ratio %s (limit 2.3) %s\n' \
    "$options" "$functions" "$small_s" $((functions * 2)) "$large_s" "$r" "$v"
done
echo "$status"
