#!/usr/bin/env bash
# Times PROGRAM ARGS... FILE beside `cat FILE`, both with output thrown away,
# taking the best of REPEAT runs (default 5) after one warm-up that brings
# the file into the page cache.
#   bench/run.sh build/bin/ostrel -h bench/out/big.elf
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 PROGRAM [ARGS...] FILE" >&2
  exit 2
fi
file=${!#}
repeat=${REPEAT:-5}
if [ ! -r "$file" ]; then
  echo "$0: cannot read $file (bench/make_inputs.sh makes the inputs)" >&2
  exit 2
fi

best_of() {  # command... ; prints the best wall time in nanoseconds
  local best='' start end t status
  "$@" > /dev/null 2>&1 || true
  for _ in $(seq "$repeat"); do
    start=$(date +%s%N)
    status=0
    "$@" > /dev/null 2>&1 || status=$?
    end=$(date +%s%N)
    t=$((end - start))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best $status"
}

read -r cat_ns _ < <(best_of cat "$file")
read -r prog_ns prog_status < <(best_of "$@")
size=$(stat -c %s "$file")
awk -v c="$cat_ns" -v p="$prog_ns" -v s="$size" -v name="$*" -v st="$prog_status" -v f="$file" 'BEGIN {
  printf "file      %s (%.1f MiB)\n", f, s / 1048576
  printf "cat       %9.4f s\n", c / 1e9
  printf "program   %9.4f s  (%.1f x cat, %.1f MiB/s)  exit status %d\n", p / 1e9, (c > 0 ? p / c : 0), s / 1048576 / (p / 1e9), st
  printf "command   %s\n", name
}'
