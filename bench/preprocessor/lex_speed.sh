#!/usr/bin/env bash
# The preprocessor's lexer through the test client: `cpp_probe --as-text` on a
# generated C-like file (output to /dev/null), beside `cat` of the same file,
# once per line scanner the processor has.  Best wall time of RUNS runs and the
# peak resident set of those runs; the scanner the library picks is named.
#
#   bench/preprocessor/lex_speed.sh [size in MiB, default 100] [runs, default 3]
#
# Uses build/tests/cpp_probe (ninja -C build cpp_probe); the generated file is
# removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."

size_mb=${1:-100}
runs=${2:-3}
probe=$PWD/build/tests/cpp_probe
[ -x "$probe" ] || { echo "build $probe first (ninja -C build cpp_probe)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lex-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
source bench/time_and_peak.sh

# Lines of declarations, expressions, comments, strings and the odd splice.
big=$work/big.c
python3 - "$big" "$((size_mb * 1048576))" <<'PY'
import sys
out, want = sys.argv[1], int(sys.argv[2])
block = []
for i in range(200):
    block += [
        f"static unsigned long counter_{i} = 0x{i:04x}UL; /* a counter */",
        f"int function_{i}(int alpha, const char *text) {{",
        f"  if (alpha >= {i} && text[0] != '\\\\0') return alpha * 3 + {i}.5e+1;",
        f"  // a line comment with \"quotes\" and a ?? pair",
        f"  return (alpha << 2) | strlen(\"string number {i} \\\"here\\\"\");",
        "}",
        f"#define MACRO_{i}(x, y) ((x) + \\",
        "    (y))",
        "",
    ]
text = ("\n".join(block) + "\n").encode()
with open(out, "wb") as f:
    written = 0
    while written + len(text) <= want:
        f.write(text)
        written += len(text)
    f.write(text[: want - written])
PY

echo "file: $(stat -c %s "$big") bytes, $(wc -l < "$big") lines"
"$probe" --show-scanner
read -r ms kb <<< "$(measure cat "$big")"
echo "cat                          ${ms} ms  peak ${kb} KiB"
for scanner in sse4.2 sse2 bytes; do
  "$probe" --scanner=$scanner > /dev/null 2>&1 || continue
  read -r ms kb <<< "$(measure "$probe" --scanner=$scanner --as-text "$big")"
  echo "cpp_probe --as-text ($scanner) ${ms} ms  peak ${kb} KiB"
done
read -r ms kb <<< "$(measure "$probe" --as-text --tokens "$big")"
echo "cpp_probe --as-text --tokens ${ms} ms  peak ${kb} KiB"
