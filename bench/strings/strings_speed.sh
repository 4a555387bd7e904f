#!/usr/bin/env bash
# strings -a on a large file made by joining copies of bench/out/big.elf,
# beside `cat` of the same file in the same run: once with the file named,
# once through standard input (redirected from the file), and once from a
# pipe.  Best wall time of RUNS runs after a warm-up; output thrown away.
#
#   bench/strings/strings_speed.sh [size in MiB, default 1024] [runs, default 5]
#
# Uses build/bin/strings (run ./build.sh first) and bench/out/big.elf
# (bench/make_inputs.sh); the joined file is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."

size_mb=${1:-1024}
runs=${2:-5}
program=$PWD/build/bin/strings
source_file=bench/out/big.elf
[ -x "$program" ] || { echo "build $program first (./build.sh)" >&2; exit 1; }
[ -r "$source_file" ] || { echo "make $source_file first (bench/make_inputs.sh)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/strings-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
big=$work/joined.bin
want=$((size_mb * 1048576))
: > "$big"
while [ "$(stat -c %s "$big")" -lt "$want" ]; do cat "$source_file" >> "$big"; done
truncate -s "$want" "$big"

best_of() {  # command line for sh -c; prints the best wall time in ns
  local best='' start end t
  sh -c "$1" > /dev/null 2>&1
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    sh -c "$1" > /dev/null 2>&1
    end=$(date +%s%N)
    t=$((end - start))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

lines=$("$program" -a "$big" | wc -l)
bytes=$("$program" -a "$big" | wc -c)
echo "file    $big ($size_mb MiB, $lines runs, $bytes bytes printed)"
row() {  # label, reference command, program command
  local ref prog
  ref=$(best_of "$2")
  prog=$(best_of "$3")
  awk -v l="$1" -v r="$ref" -v p="$prog" -v s="$want" 'BEGIN {
    printf "%-12s cat %8.4f s   strings -a %8.4f s   %.2f x cat   %.0f MiB/s\n",
           l, r / 1e9, p / 1e9, p / r, s / 1048576 / (p / 1e9) }'
}
row "named file" "cat '$big' > /dev/null" "'$program' -a '$big' > /dev/null"
row "stdin" "cat < '$big' > /dev/null" "'$program' -a < '$big' > /dev/null"
row "pipe" "cat '$big' | cat > /dev/null" "cat '$big' | '$program' -a > /dev/null"
