#!/usr/bin/env bash
# strip -g on an archive of 2,000 small objects with debugging information
# (made here with clang, COFF by default, ELF with "elf"): best wall time and
# peak memory of several runs, beside cat of the same archive.  The output
# goes to a temporary file, the archive stays.
#
#   bench/strip/archive_speed.sh [runs, default 5] [coff|elf]
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-5}
kind=${2:-coff}
program=build/bin/strip
[ -x "$program" ] || { echo "build $program first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time" >&2; exit 1; }
case "$kind" in
  coff) target=i686-w64-mingw32; suffix=obj ;;
  elf) target=i686-linux; suffix=o ;;
  *) echo "coff or elf" >&2; exit 1 ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/time_and_peak.sh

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
python3 - "$work" "$suffix" <<'PY'
import sys
work, suffix = sys.argv[1], sys.argv[2]
objs = [open(f"{work}/m{i}.{suffix}", "rb").read() for i in range(8)]
out = [b"!<arch>\n"]
for n in range(2000):
    data = objs[n % 8]
    name = f"m{n:04d}.{suffix}/".encode()
    out.append(b"%-16s%-12s%-6s%-6s%-8s%-10d`\n" % (name, b"0", b"0", b"0", b"644", len(data)))
    out.append(data + (b"\n" if len(data) % 2 else b""))
open(f"{work}/lib.a", "wb").write(b"".join(out))
PY

line() {  # label, then the command
  local label=$1
  shift
  read -r ms kb < <(measure "$@")
  printf '%-24s %8s ms  %8s KiB peak\n' "$label" "$ms" "$kb"
}

cat "$work/lib.a" > /dev/null
printf '%s archive of 2000 members: %s bytes (best of %s)\n' "$kind" \
  "$(stat -c %s "$work/lib.a")" "$runs"
line "strip -g" "$program" -g -o "$work/out.a" "$work/lib.a"
"$program" -g -o "$work/check.a" "$work/lib.a" || { echo "strip -g failed" >&2; exit 1; }
line "cat" sh -c "cat '$work/lib.a' > '$work/out.cat'"
