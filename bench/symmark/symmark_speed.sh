#!/usr/bin/env bash
# Times `symmark` on an archive of 2,000 clang objects beside `cat` of the
# archive into a new file plus `LC_ALL=C sort` of its global names, and
# checks that it stays within 2x of the two (best of REPEAT runs, default 5).
# Each object defines 4 data symbols and FUNCS functions (default 2).
#   bench/symmark/symmark_speed.sh [build/bin] [members]
set -euo pipefail
bin=${1:-build/bin}
members=${2:-2000}
repeat=${REPEAT:-5}
jobs=${JOBS:-4}
funcs=${FUNCS:-2}
work=${WORK:-bench/out/symmark-$members-$funcs}
symmark=$(cd "$bin" && pwd)/symmark
packle=$(cd "$bin" && pwd)/packle
mkdir -p "$work/src"
cd "$work"

if [ ! -f lib.a ] || [ "$(wc -l < names.txt)" -ne $((members * (4 + funcs))) ]; then
  rm -f src/*.c src/*.o names.txt
  for i in $(seq "$members"); do
    {
      for j in 1 2 3 4; do
        echo "int unit${i}_data${j} = ${j};"
      done
      for j in $(seq "$funcs"); do
        echo "int unit${i}_f${j}(int x) { return x * ${j} + unit${i}_data$(( (j % 4) + 1 )); }"
      done
      echo "static int unit${i}_hidden(void) { return 0; }"
    } > "src/u$i.c"
    for j in 1 2 3 4; do echo "unit${i}_data${j}"; done >> names.txt
    for j in $(seq "$funcs"); do echo "unit${i}_f${j}"; done >> names.txt
  done
  ls src/*.c | xargs -P "$jobs" -I{} sh -c 'clang --target=i686-linux -O1 -c "$1" -o "${1%.c}.o"' _ {}
  rm -f lib.a
  (cd src && ls | grep '\.o$' | sort -V | xargs "$packle" rcS ../lib.a)
fi

best_of() {  # command... ; the best wall time in nanoseconds
  local best='' start end t
  "$@" > /dev/null 2>&1
  for _ in $(seq "$repeat"); do
    start=$(date +%s%N)
    "$@" > /dev/null 2>&1
    end=$(date +%s%N)
    t=$((end - start))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

baseline() { cat lib.a > copy.a && LC_ALL=C sort names.txt > sorted.txt; }
index_run() { "$symmark" lib.a; }

base_ns=$(best_of baseline)
index_ns=$(best_of index_run)
"$packle" t lib.a | wc -l | grep -qx "$members"
size=$(stat -c %s lib.a)
awk -v b="$base_ns" -v s="$index_ns" -v z="$size" -v m="$members" 'BEGIN {
  printf "archive   %d members, %.1f MiB\n", m, z / 1048576
  printf "cat+sort  %9.4f s\n", b / 1e9
  printf "symmark   %9.4f s  (%.2f x cat+sort)\n", s / 1e9, s / b
  if (s > 2 * b) { print "slower than 2x the baseline"; exit 1 }
}'
