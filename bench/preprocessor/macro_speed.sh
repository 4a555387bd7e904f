#!/usr/bin/env bash
# Macro expansion through the test client: a generated file of 1,000,000
# invocations (object-like, 3-argument, stringizing, pasting, nested) beside a
# file of the same size without macros, with track_expansion 0 and 2.  Best
# wall time of RUNS runs and the peak resident set of those runs.
#
#   bench/preprocessor/macro_speed.sh [runs, default 3]
#
# Uses build/tests/cpp_probe (ninja -C build cpp_probe); the generated files
# are removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=${1:-3}
probe=$PWD/build/tests/cpp_probe
[ -x "$probe" ] || { echo "build $probe first (ninja -C build cpp_probe)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/macro-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
source bench/time_and_peak.sh

python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
head = ("#define OBJ 42\n#define ADD3(a, b, c) ((a) + (b) + (c))\n#define STR(x) #x\n"
        "#define CAT(a, b) a ## b\n#define NEST(x) ADD3(OBJ, x, CAT(v, 1))\n")
lines = ["OBJ;", "ADD3(x, y, z);", "STR(some text);", "CAT(name, 7);", "NEST(q);"]
body = "".join(lines[i % 5] + "\n" for i in range(1000000))
with open(f"{work}/macros.c", "w") as f:
    f.write(head + body)
size = len(head) + len(body)
plain = "int n = x;\n"
with open(f"{work}/plain.c", "w") as f:
    f.write(plain * (size // len(plain)))
PY

echo "macros.c: $(stat -c %s "$work/macros.c") bytes; plain.c: $(stat -c %s "$work/plain.c") bytes"
read -r ms kb <<< "$(measure "$probe" "$work/plain.c")"
echo "cpp_probe plain.c                    ${ms} ms  peak ${kb} KiB"
for track in 0 2; do
  read -r ms kb <<< "$(measure "$probe" --set track_expansion=$track "$work/macros.c")"
  echo "cpp_probe macros.c track_expansion=$track ${ms} ms  peak ${kb} KiB"
done
