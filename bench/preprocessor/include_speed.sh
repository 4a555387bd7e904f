#!/usr/bin/env bash
# Include search through the test client: a main file including 2,000 distinct
# guarded headers, each 20 times, all found in the last of 300 -I directories,
# beside `cat` of all the headers.  Best wall time of RUNS runs and the peak
# resident set of those runs.
#
#   bench/preprocessor/include_speed.sh [runs, default 3]
#
# Uses build/tests/cpp_probe (ninja -C build cpp_probe); the generated tree is
# removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=${1:-3}
probe=$PWD/build/tests/cpp_probe
[ -x "$probe" ] || { echo "build $probe first (ninja -C build cpp_probe)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/include-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
source bench/time_and_peak.sh

python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
for d in range(300):
    os.makedirs(f"{work}/inc{d}")
last = f"{work}/inc299"
for h in range(2000):
    with open(f"{last}/h{h}.h", "w") as f:
        f.write(f"#ifndef H{h}\n#define H{h}\nint value_{h} = {h};\nconst char *name_{h} = \"h{h}\";\n#endif\n")
with open(f"{work}/main.c", "w") as f:
    for _ in range(20):
        for h in range(2000):
            f.write(f"#include <h{h}.h>\n")
PY

dirs=()
for d in $(seq 0 299); do dirs+=(-I "$work/inc$d"); done
echo "main: $(wc -l < "$work/main.c") includes of 2000 headers, found in the last of 300 -I directories"
read -r ms kb <<< "$(measure sh -c "cat '$work'/inc299/*.h")"
echo "cat of the headers     ${ms} ms  peak ${kb} KiB"
read -r ms kb <<< "$(measure "$probe" "${dirs[@]}" "$work/main.c")"
echo "cpp_probe main.c       ${ms} ms  peak ${kb} KiB"
