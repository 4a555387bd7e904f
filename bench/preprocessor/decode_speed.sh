#!/usr/bin/env bash
# decode_input_file, the lexer's input conversion, on a generated 100 MiB
# ISO-8859-1 file and a 100 MiB UTF-8 file (used in place, no copy), beside
# `cat` of each: best wall time of RUNS runs and the peak resident set.
#
#   bench/preprocessor/decode_speed.sh [size in MiB, default 100] [runs, default 3]
#
# Uses build/bench/bench_decode_input (ninja -C build bench_decode_input).
set -euo pipefail
cd "$(dirname "$0")/../.."

size_mb=${1:-100}
runs=${2:-3}
program=$PWD/build/bench/bench_decode_input
[ -x "$program" ] || { echo "build $program first (ninja -C build bench_decode_input)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/decode-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
source bench/time_and_peak.sh

python3 - "$work" "$((size_mb * 1048576))" <<'PY'
import sys
work, want = sys.argv[1], int(sys.argv[2])
line = "int caf\u00e9_%d = 0; /* na\u00efve r\u00e9sum\u00e9 \u00a7 */\n"
text = "".join(line % i for i in range(4000))
for name, codec in (("latin1.c", "latin-1"), ("utf8.c", "utf-8")):
    data = text.encode(codec)
    with open(f"{work}/{name}", "wb") as f:
        written = 0
        while written + len(data) <= want:
            f.write(data)
            written += len(data)
        f.write(data[: want - written].decode(codec, "ignore").encode(codec))
PY

for pair in "ISO-8859-1 latin1.c" "UTF-8 utf8.c"; do
  set -- $pair
  file=$work/$2
  "$program" "$1" "$file"
  read -r ms kb <<< "$(measure cat "$file")"
  echo "cat $2                      ${ms} ms  peak ${kb} KiB"
  read -r ms kb <<< "$(measure "$program" "$1" "$file")"
  echo "decode_input_file $1 $2 ${ms} ms  peak ${kb} KiB"
done
