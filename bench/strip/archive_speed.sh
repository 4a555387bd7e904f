#!/usr/bin/env bash
# strip -g and a plain tranbeck copy of an archive of small objects with
# debugging information (made here with clang, COFF by default, ELF with
# "elf"; 2,000 members unless a count is given), or of the archive named
# last, beside packle x of the same archive and cat of it: median CPU time
# (user + system) of several runs, the peak memory of strip -g, and the
# ratios to packle x and to cat.  The outputs go to a temporary folder, the
# archive stays.  BIN names the folder of the programs (build/bin by default).
#
#   bench/strip/archive_speed.sh [runs, default 5] [coff|elf] [members] [archive]
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-5}
kind=${2:-coff}
members=${3:-2000}
given=${4:-}
bin=${BIN:-$PWD/build/bin}
for p in strip tranbeck packle; do
  [ -x "$bin/$p" ] || { echo "build $bin/$p first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time" >&2; exit 1; }
case "$kind" in
  coff) target=i686-w64-mingw32; suffix=obj ;;
  elf) target=i686-linux; suffix=o ;;
  *) echo "coff or elf" >&2; exit 1 ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/time_and_peak.sh
source bench/cpu_median.sh

# Eight distinct objects, each member a copy of one of them.
for i in $(seq 0 7); do
  cat > "$work/m$i.c" <<SRC
struct rec$i { int a; char name[16]; struct rec$i *next; };
static int count$i;
int walk$i(struct rec$i *r) { int n = 0; while (r) { n += r->a; r = r->next; } return n + count$i; }
int bump$i(int by) { count$i += by; return count$i; }
SRC
  clang --target=$target -gdwarf-4 -c "$work/m$i.c" -o "$work/m$i.$suffix"
done
if [ -n "$given" ]; then
  cp "$given" "$work/lib.a"
  members=$("$bin/packle" t "$work/lib.a" | wc -l)
  kind=$(basename "$given")
else
python3 - "$work" "$suffix" "$members" <<'PY'
import sys
work, suffix, members = sys.argv[1], sys.argv[2], int(sys.argv[3])
objs = [open(f"{work}/m{i}.{suffix}", "rb").read() for i in range(8)]
out = [b"!<arch>\n"]
for n in range(members):
    data = objs[n % 8]
    name = f"m{n:05d}.{suffix}/".encode()
    out.append(b"%-16s%-12s%-6s%-6s%-8s%-10d`\n" % (name, b"0", b"0", b"0", b"644", len(data)))
    out.append(data + (b"\n" if len(data) % 2 else b""))
open(f"{work}/lib.a", "wb").write(b"".join(out))
PY
fi
"$bin/strip" -g -o "$work/check.a" "$work/lib.a" || { echo "strip -g failed" >&2; exit 1; }
mkdir "$work/x"

cat "$work/lib.a" > /dev/null
printf '%s archive of %s members: %s bytes (median CPU of %s runs)\n' "$kind" "$members" \
  "$(stat -c %s "$work/lib.a")" "$runs"
before="rm -rf '$work/x'; mkdir '$work/x'"
extract_ms=$(cpu_median "$runs" sh -c "cd '$work/x' && '$bin/packle' x ../lib.a")
before=""
cat_ms=$(cpu_median "$runs" sh -c "cat '$work/lib.a' > '$work/out.cat'")
strip_ms=$(cpu_median "$runs" "$bin/strip" -g -o "$work/out.a" "$work/lib.a")
copy_ms=$(cpu_median "$runs" "$bin/tranbeck" "$work/lib.a" "$work/out.a")
read -r _ strip_kb < <(runs=1 measure "$bin/strip" -g -o "$work/out.a" "$work/lib.a")
printf '%-12s %7s ms\n' "packle x" "$extract_ms"
printf '%-12s %7s ms\n' cat "$cat_ms"
printf '%-12s %7s ms  %6s x packle x  %6s x cat  %8s KiB peak\n' "strip -g" "$strip_ms" \
  "$(ratio "$strip_ms" "$extract_ms")" "$(ratio "$strip_ms" "$cat_ms")" "$strip_kb"
printf '%-12s %7s ms  %6s x packle x  %6s x cat\n' tranbeck "$copy_ms" \
  "$(ratio "$copy_ms" "$extract_ms")" "$(ratio "$copy_ms" "$cat_ms")"
