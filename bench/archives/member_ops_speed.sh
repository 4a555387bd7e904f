#!/usr/bin/env bash
# packle on archives of many small ELF members, as ratios measured in one
# run: t of the whole archive and p of one member (its last) beside cat of
# the archive; m, x and d of 500 named members spread over the archive; each
# on an archive of N members (80,000 by default) and of N/4, with the ratio
# of the two.  Every figure is the median CPU time (user + system) of RUNS
# runs.  BIN names the folder of the programs (build/bin by default).
#
#   bench/archives/member_ops_speed.sh [members, default 80000] [runs, default 5]
set -euo pipefail
cd "$(dirname "$0")/../.."
members=${1:-80000}
runs=${2:-5}
bin=${BIN:-$PWD/build/bin}
for p in packle symmark; do
  [ -x "$bin/$p" ] || { echo "build $bin/$p first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/cpu_median.sh

for i in $(seq 0 7); do
  printf 'int value%d = %d;\nint get%d(void) { return value%d; }\n' "$i" "$i" "$i" "$i" > "$work/m$i.c"
  clang --target=i686-linux -c "$work/m$i.c" -o "$work/m$i.o"
done
# An archive of `count` members, m00000.o on, with a symbol map.
make_archive() {  # count, archive
  python3 - "$work" "$1" "$2" <<'PY'
import sys
work, count, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
objs = [open(f"{work}/m{i}.o", "rb").read() for i in range(8)]
out = [b"!<arch>\n"]
for n in range(count):
    data = objs[n % 8]
    out.append(b"%-16s%-12s%-6s%-6s%-8s%-10d`\n" % (f"m{n:05d}.o/".encode(), b"0", b"0", b"0",
                                                   b"644", len(data)))
    out.append(data + (b"\n" if len(data) % 2 else b""))
open(path, "wb").write(b"".join(out))
PY
  "$bin/symmark" "$2"
}

declare -A ms
small=$((members / 4))
for size in "$members" "$small"; do
  a=$work/lib$size.a
  make_archive "$size" "$a"
  mapfile -t named < <(awk -v n="$size" 'BEGIN { for (i = 0; i < 500; i++) printf "m%05d.o\n", int((i + 0.5) * n / 500) }')
  last=$(printf 'm%05d.o' $((size - 1)))
  ms[cat $size]=$(cpu_median "$runs" sh -c "cat '$a' > '$work/out.cat'")
  ms[t $size]=$(cpu_median "$runs" "$bin/packle" t "$a")
  ms[p $size]=$(cpu_median "$runs" "$bin/packle" p "$a" "$last")
  before="cp '$a' '$work/m.a'"
  ms[m $size]=$(cpu_median "$runs" "$bin/packle" m "$work/m.a" "${named[@]}")
  ms[d $size]=$(cpu_median "$runs" "$bin/packle" d "$work/m.a" "${named[@]}")
  before="rm -rf '$work/x'; mkdir '$work/x'"
  ms[x $size]=$(cpu_median "$runs" sh -c "cd '$work/x' && exec '$bin/packle' x '$a' \"\$@\"" sh "${named[@]}")
  before=""
done

printf '%d and %d members, median CPU of %d runs (ms)\n' "$members" "$small" "$runs"
printf '%-22s %8s %8s %8s %10s\n' work "$members" "$small" ratio "x cat $members"
for what in cat t p m d x; do
  printf '%-22s %8s %8s %8s %10s\n' "packle $what" "${ms[$what $members]}" "${ms[$what $small]}" \
    "$(ratio "${ms[$what $members]}" "${ms[$what $small]}")" "$(ratio "${ms[$what $members]}" "${ms[cat $members]}")"
done | sed 's/^packle cat /cat        /'
