#!/usr/bin/env bash
# How runweigh's cost grows with its input.  Generated i386 programs of N
# small functions (clang -gdwarf-4, ld.lld) with a profile of a histogram
# over all of .text and random call arcs (gen_profile.py): the median CPU
# time (user + sys) and the peak memory of `-p`, `-q`, `-i` and
# `-l -p`, the growth for twice the input, line mode beside `-p` on the same
# files, and the large case against its limits.
#
#   bench/runweigh/growth_speed.sh [runs, default 5]
#
# Uses build/bin/runweigh (./build.sh first).  The programs are built once
# under bench/out/runweigh/ (not kept in git; JOBS compilers at once,
# default 6).  LINE_SECONDS (default 300) cuts off a line-mode run.
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=${1:-5}
jobs=${JOBS:-6}
line_seconds=${LINE_SECONDS:-300}
program=build/bin/runweigh
out=bench/out/runweigh
[ -x "$program" ] || { echo "build $program first (./build.sh)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time" >&2; exit 1; }
command -v perf > /dev/null || { echo "needs perf" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# make_case FUNCS ARCS: $out/fFUNCS.elf and $out/fFUNCS-aARCS.gmon.
make_case() {
  local funcs=$1 arcs=$2 dir="$out/src$1"
  if [ ! -f "$out/f$funcs.elf" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    python3 bench/runweigh/gen_profile.py sources "$dir" "$funcs"
    find "$dir" -name '*.c' -print0 |
      xargs -0 -P "$jobs" -I{} clang --target=i686-linux -O0 -gdwarf-4 \
        -fdebug-prefix-map="$PWD/$dir=." -c {} -o {}.o
    ld.lld -m elf_i386 -e f_0 -o "$out/f$funcs.elf" "$dir"/*.o
    rm -rf "$dir"
  fi
  [ -f "$out/f$funcs-a$arcs.gmon" ] ||
    python3 bench/runweigh/gen_profile.py profile "$out/f$funcs.elf" "$arcs" "$out/f$funcs-a$arcs.gmon"
}

# cpu LIMIT COMMAND...: "median-seconds peak-KiB": the CPU time (user + sys,
# perf's task clock) of $runs runs and the peak memory of one more, or
# "- -" when a run did not finish in LIMIT seconds.
cpu() {
  local limit=$1 times=() kib
  shift
  for _ in $(seq "$runs"); do
    local status=0
    timeout "$limit" perf stat -x, -e task-clock -o "$work/stat" "$@" > /dev/null 2>&1 || status=$?
    if [ "$status" = 124 ]; then echo "- -"; return; fi
    times+=("$(awk -F, '$3 == "task-clock" { printf "%.3f", $1 / 1000 }' "$work/stat")")
  done
  /usr/bin/time -f '%M' -o "$work/time" "$@" > /dev/null 2>&1 || true
  kib=$(tail -1 "$work/time")
  printf '%s %s\n' "$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')" "$kib"
}

declare -A seconds kib
# run_case FUNCS ARCS MODE...: one row of the table.
run_case() {
  local funcs=$1 arcs=$2 mode
  shift 2
  make_case "$funcs" "$arcs"
  for mode in "$@"; do
    local limit=600 key="$funcs/$arcs/$mode"
    [[ $mode == -l* ]] && limit=$line_seconds
    # shellcheck disable=SC2086
    read -r "seconds[$key]" "kib[$key]" < <(cpu "$limit" "$program" $mode -b "$out/f$funcs.elf" "$out/f$funcs-a$arcs.gmon")
    printf '%6s functions %8s arcs  %-6s %8s s CPU %10s KiB peak\n' "$funcs" "$arcs" "$mode" \
      "${seconds[$key]}" "${kib[$key]}"
  done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b <= 0) print "-"; else printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v l="$2" 'BEGIN { print (r != "-" && r <= l) ? "ok" : "OVER" }'; }

echo "median CPU of $runs runs"
run_case 2500 100000 -p -q -i
run_case 5000 200000 -p -q -i
run_case 1000 10000 -p "-l -p"
run_case 2000 20000 -p "-l -p"
run_case 20000 1000000 -p -q -i "-l -p"

echo
for mode in -p -q -i; do
  r=$(ratio "${seconds[5000/200000/$mode]}" "${seconds[2500/100000/$mode]}")
  printf 'growth %-6s 2,500 -> 5,000 functions: %5sx (limit 2.3: %s)\n' "$mode" "$r" "$(verdict "$r" 2.3)"
done
r=$(ratio "${seconds[2000/20000/-l -p]}" "${seconds[1000/10000/-l -p]}")
printf 'growth %-6s 1,000 -> 2,000 functions: %5sx (limit 2.3: %s)\n' "-l -p" "$r" "$(verdict "$r" 2.3)"
for funcs in 1000 2000; do
  a=$((funcs * 10))
  r=$(ratio "${seconds[$funcs/$a/-l -p]}" "${seconds[$funcs/$a/-p]}")
  printf 'line mode beside -p at %5s functions: %5sx (limit 10: %s)\n' "$funcs" "$r" "$(verdict "$r" 10)"
done
for mode in -p -q -i "-l -p"; do
  s=${seconds[20000/1000000/$mode]}
  limit=2
  [ "$mode" = "-l -p" ] && limit=10
  m=${kib[20000/1000000/$mode]}
  mb=$(awk -v k="$m" 'BEGIN { if (k == "-") print "-"; else printf "%.0f", k / 1024 }')
  printf '20,000 functions, 1M arcs, %-6s %6s s (limit %s: %s), %5s MiB' "$mode" "$s" "$limit" \
    "$(verdict "$s" "$limit")" "$mb"
  [ "$mode" = "-l -p" ] && echo || echo " (limit 300: $(verdict "$mb" 300))"
done
