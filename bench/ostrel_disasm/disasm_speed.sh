#!/usr/bin/env bash
# ostrel -d on the .text of a large i386 executable: whole-process time and
# peak memory, beside cat of the same file, beside the decoder alone on the
# same .text (disasm_text_only, built from this folder) and beside the
# decoder's own benchmark, so that what the driver adds can be read off.
#
#   bench/ostrel_disasm/disasm_speed.sh [file, default bench/out/big.elf] [runs, default 5]
#
# bench/make_inputs.sh makes bench/out/big.elf (and big.dll, which works as
# well); build/bin/ostrel, build/bench/disasm_text_only and
# build/bench/disasm_bench come from ./build.sh.
# DISASM_FUNCS sets the size of the program disasm_bench builds (default
# 2000 functions).
set -euo pipefail
cd "$(dirname "$0")/../.."

file=${1:-bench/out/big.elf}
runs=${2:-5}
funcs=${DISASM_FUNCS:-2000}
program=build/bin/ostrel
decoder=build/bench/disasm_bench
text_only=build/bench/disasm_text_only
for p in "$program" "$decoder" "$text_only"; do
  [ -x "$p" ] || { echo "build $p first (./build.sh)" >&2; exit 1; }
done
[ -r "$file" ] || { echo "cannot read $file (bench/make_inputs.sh makes it)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# measure COMMAND...: best time in ms and peak memory in KiB.
source bench/time_and_peak.sh

# The size of .text from the section table (hexadecimal, third column).
text_hex=$("$program" -h -j .text "$file" | awk '$2 == ".text" { print $3; exit }')
[ -n "$text_hex" ] || { echo "$file has no .text" >&2; exit 1; }
text_size=$((16#$text_hex))

cat "$file" > /dev/null
status=0
"$program" -d -j .text "$file" > "$work/out" 2> "$work/err" || status=$?
if [ "$status" -ne 0 ]; then
  echo "ostrel -d failed on $file (status $status):" >&2
  head -5 "$work/err" >&2
  exit 1
fi
lines=$(wc -l < "$work/out")
out_bytes=$(stat -c %s "$work/out")
rm -f "$work/out"

read -r ostrel_ms ostrel_kb < <(measure "$program" -d -j .text "$file")
read -r cat_ms cat_kb < <(measure cat "$file")
read -r alone_ms alone_kb < <(measure "$text_only" "$file")
alone_report=$("$text_only" "$file")
# The decoder alone: five passes over the .text of its own program, in
# AT&T and in Intel syntax, reported as bytes per second.
"$decoder" "$funcs" > "$work/decoder"
att_mbs=$(awk '/^att/ { for (i = 1; i <= NF; i++) if ($(i + 1) == "MB/s") { print $i; exit } }' \
  "$work/decoder")

printf 'file: %s, %s bytes, .text %s bytes, %s lines (%s bytes) of output\n' \
  "$file" "$(stat -c %s "$file")" "$text_size" "$lines" "$out_bytes"
printf '%-26s %8s ms  %8s KiB peak (best of %s)\n' "ostrel -d -j .text" "$ostrel_ms" "$ostrel_kb" "$runs"
printf '%-26s %8s ms  %8s KiB peak (best of %s)\n' "cat > /dev/null" "$cat_ms" "$cat_kb" "$runs"
printf '%-26s %8s ms  %8s KiB peak (best of %s; one run reports: %s)\n' "decoder alone, same .text" \
  "$alone_ms" "$alone_kb" "$runs" "$alone_report"
printf 'the driver adds %s ms and %s KiB to decoding the same .text\n' \
  "$((ostrel_ms - alone_ms))" "$((ostrel_kb - alone_kb))"
echo "the decoder's own benchmark (disasm_bench $funcs, its own program):"
sed 's/^/  /' "$work/decoder"
if [ -n "$att_mbs" ]; then
  awk -v size="$text_size" -v mbs="$att_mbs" 'BEGIN {
    printf "at its AT&T rate of %s MB/s this .text would take %.0f ms to decode\n",
      mbs, size / (mbs * 1e6) * 1000
  }'
fi
