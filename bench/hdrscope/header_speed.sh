#!/usr/bin/env bash
# hdrscope -h on a very large shared object should cost no more than reading
# its header: the time must not grow with the file.  Prints the time of
# `hdrscope -h` beside `cat` of the same file (which reads every byte).
#
#   bench/hdrscope/header_speed.sh [size in MiB, default 1024] [runs, default 5]
#
# Uses build/bin/hdrscope (run ./build.sh first) and writes its input to a
# temporary folder that is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."

size_mb=${1:-1024}
runs=${2:-5}
program=build/bin/hdrscope
[ -x "$program" ] || { echo "build $program first (./build.sh)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One initialised array makes the object and the link as large as asked.
cat > "$work/big.c" <<SRC
char blob[${size_mb}UL * 1024 * 1024] = {1};
int first(void) { return blob[0]; }
SRC
clang --target=x86_64-linux -fPIC -fintegrated-as -c "$work/big.c" -o "$work/big.o"
ld.lld -shared "$work/big.o" -o "$work/big.so"
rm -f "$work/big.o"
# The same program, a thousandth of the size: the header costs the same.
echo 'int first(void) { return 1; }' > "$work/small.c"
clang --target=x86_64-linux -fPIC -fintegrated-as -c "$work/small.c" -o "$work/small.o"
ld.lld -shared "$work/small.o" -o "$work/small.so"
bytes=$(stat -c %s "$work/big.so")

# Best of several runs, in milliseconds.
best_ms() {
  local best=""
  for _ in $(seq "$runs"); do
    local start end ms
    start=$(date +%s%N)
    "$@" > /dev/null
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

# Warm the page cache so that both commands read from memory.
cat "$work/big.so" > /dev/null
header_ms=$(best_ms "$program" -h "$work/big.so")
small_ms=$(best_ms "$program" -h "$work/small.so")
cat_ms=$(best_ms cat "$work/big.so")

printf 'file: %s bytes (%s MiB shared object)\n' "$bytes" "$size_mb"
printf '%-28s %8s ms (best of %s)\n' "hdrscope -h" "$header_ms" "$runs"
printf '%-28s %8s ms (best of %s)\n' "cat > /dev/null" "$cat_ms" "$runs"
printf '%-28s %8s ms (best of %s, %s bytes)\n' "hdrscope -h, small file" "$small_ms" "$runs" "$(stat -c %s "$work/small.so")"
