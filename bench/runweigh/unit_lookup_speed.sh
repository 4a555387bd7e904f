#!/usr/bin/env bash
# Address lookups inside one large compilation unit.  Generated i386
# programs whose N small functions all sit in one unit (gen_profile.py,
# clang -gdwarf-4, ld.lld), a profile with a histogram over all of .text:
# the median CPU time (user + sys, perf's task clock) of `runweigh -p`,
# `-q` and `-l -p` at 2,000 and 4,000 functions, the growth for twice the
# functions and line mode beside `-p` on the same files; then `pinpos -f`
# on 20,000 random addresses of the 4,000-function unit beside `cat` of
# the same addresses and beside the same program on 10,000 of them.
#
#   bench/runweigh/unit_lookup_speed.sh [runs, default 5]
#
# Uses $BIN/runweigh and $BIN/pinpos (BIN defaults to build/bin).  The
# programs are built once under bench/out/unit_lookup/ (not kept in git).
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=${1:-5}
bin=${BIN:-build/bin}
out=bench/out/unit_lookup
for p in runweigh pinpos; do
  [ -x "$bin/$p" ] || { echo "build $bin/$p first (./build.sh)" >&2; exit 1; }
done
command -v perf > /dev/null || { echo "needs perf" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# make_case FUNCS: $out/uFUNCS.elf (one unit) and its profile.
make_case() {
  local funcs=$1 dir="$out/src$1"
  if [ ! -f "$out/u$funcs.elf" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    python3 bench/runweigh/gen_profile.py sources "$dir" "$funcs" "$funcs"
    clang --target=i686-linux -O0 -gdwarf-4 -fdebug-prefix-map="$PWD/$dir=." \
      -c "$dir/unit_0.c" -o "$dir/unit_0.o"
    ld.lld -m elf_i386 -e f_0 -o "$out/u$funcs.elf" "$dir/unit_0.o"
    rm -rf "$dir"
  fi
  [ -f "$out/u$funcs.gmon" ] ||
    python3 bench/runweigh/gen_profile.py profile "$out/u$funcs.elf" $((funcs * 10)) "$out/u$funcs.gmon"
}

source bench/cpu_median.sh
cpu() { task_clock_median "$runs" "$@"; }

declare -A seconds
echo "median CPU of $runs runs, one unit per program"
for funcs in 2000 4000; do
  make_case "$funcs"
  for mode in -p -q "-l -p"; do
    # shellcheck disable=SC2086
    seconds[$funcs/$mode]=$(cpu "$bin/runweigh" $mode -b "$out/u$funcs.elf" "$out/u$funcs.gmon")
    printf '%5s functions  runweigh %-6s %8s s\n' "$funcs" "$mode" "${seconds[$funcs/$mode]}"
  done
done
for mode in -p -q "-l -p"; do
  r=$(ratio "${seconds[4000/$mode]}" "${seconds[2000/$mode]}")
  printf 'growth %-6s 2,000 -> 4,000 functions: %6sx (limit 2.3: %s)\n' "$mode" "$r" "$(verdict "$r" 2.3)"
done
for funcs in 2000 4000; do
  r=$(ratio "${seconds[$funcs/-l -p]}" "${seconds[$funcs/-p]}")
  printf 'line mode beside -p at %s functions: %6sx (limit 5: %s)\n' "$funcs" "$r" "$(verdict "$r" 5)"
done

python3 bench/runweigh/gen_profile.py addresses "$out/u4000.elf" 20000 "$work/all"
head -10000 "$work/all" > "$work/half"
input=$work/all cat_all=$(cpu cat)
input=$work/all all=$(cpu "$bin/pinpos" -f -e "$out/u4000.elf")
input=$work/half half=$(cpu "$bin/pinpos" -f -e "$out/u4000.elf")
echo
printf 'cat of 20,000 addresses            %8s s\n' "$cat_all"
printf 'pinpos -f, 10,000 addresses        %8s s\n' "$half"
printf 'pinpos -f, 20,000 addresses        %8s s  (%sx the half, %sx cat)\n' "$all" \
  "$(ratio "$all" "$half")" "$(ratio "$all" "$cat_all")"
