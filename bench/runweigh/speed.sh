#!/usr/bin/env bash
# runweigh on bench/out/big.elf with a generated profile (a histogram over
# .text and ARCS call arcs between its functions, cycles among them):
# whole-process time and peak memory of each report, beside `sort -n` of the
# same arcs as text and `cat` of the data file.
#
#   bench/runweigh/speed.sh [arcs, default 1000000] [runs, default 3]
#
# Needs bench/make_inputs.sh run first and build/bin/runweigh.  Line mode
# (-l) looks up a source position at every byte of .text; its runs are cut
# off after LINE_SECONDS (default 300).
set -euo pipefail
cd "$(dirname "$0")/../.."

arcs=${1:-1000000}
runs=${2:-3}
line_seconds=${LINE_SECONDS:-300}
program=build/bin/runweigh
image=bench/out/big.elf
[ -x "$program" ] || { echo "build $program first (./build.sh)" >&2; exit 1; }
[ -f "$image" ] || { echo "make $image first (bench/make_inputs.sh)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The functions and .text range come from runweigh's own symbol trace.
"$program" -d128 -i "$image" /dev/null 2>/dev/null | grep '^\[symtab_finalize\] 0x' > "$work/ranges" || true
python3 - "$work" "$arcs" <<'PY'
import random, struct, sys
work, count = sys.argv[1], int(sys.argv[2])
starts = []
for line in open(work + "/ranges"):
    low, high = line.split()[1].split("-")
    starts.append((int(low, 16), int(high, 16)))
low, high = starts[0][0], starts[-1][1] + 1
high += (high - low) % 2
bins = (high - low) // 2
random.seed(7)
out = open(work + "/gmon.out", "wb")
out.write(b"gmon" + struct.pack("<I", 1) + bytes(12))
out.write(b"\0" + struct.pack("<IIII", low, high, bins, 100) + b"seconds".ljust(15, b"\0") + b"s")
out.write(struct.pack("<%dH" % bins, *[random.randrange(0, 4) for _ in range(bins)]))
text = open(work + "/arcs.txt", "w")
n = len(starts)
for i in range(count):
    a = random.randrange(n)
    # Mostly calls to later functions, some back: cycles form.
    b = (a + random.randrange(1, 50)) % n if random.random() < 0.9 else random.randrange(n)
    frompc = starts[a][0] + 1
    out.write(b"\1" + struct.pack("<III", frompc, starts[b][0], random.randrange(1, 1000)))
    text.write("%d %d\n" % (frompc, starts[b][0]))
PY

measure() {
  local label=$1 limit=$2
  shift 2
  local best="" peak=0 status=0
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -o "$work/time" timeout "$limit" "$@" > /dev/null 2>&1 || status=$?
    if [ "$status" = 124 ]; then
      printf '%-28s did not finish in %s s\n' "$label" "$limit"
      return
    fi
    read -r seconds kib < "$work/time"
    if [ -z "$best" ] || awk "BEGIN{exit !($seconds < $best)}"; then best=$seconds; fi
    [ "$kib" -gt "$peak" ] && peak=$kib
  done
  printf '%-28s %8.2f s %10d KiB\n' "$label" "$best" "$peak"
}

echo "image $(du -h "$image" | cut -f1), profile $(du -h "$work/gmon.out" | cut -f1), $arcs arcs, best of $runs"
measure "cat gmon.out" 600 cat "$work/gmon.out"
measure "sort -n arcs" 600 sort -n "$work/arcs.txt"
measure "runweigh -i" 600 "$program" -i "$image" "$work/gmon.out"
measure "runweigh -b -p" 600 "$program" -b -p "$image" "$work/gmon.out"
measure "runweigh -b -q" 600 "$program" -b -q "$image" "$work/gmon.out"
measure "runweigh -r" 600 "$program" -r "$image" "$work/gmon.out"
measure "runweigh -l -i" "$line_seconds" "$program" -l -i "$image" "$work/gmon.out"
measure "runweigh -l -A" "$line_seconds" "$program" -l -A -b "$image" "$work/gmon.out"
