#!/usr/bin/env bash
# Building archives of many members, as ratios measured in one run:
#   impforge -l of a .def with N exports, and of N/10, beside lld-link
#   making the DLL and its import library from the same names;
#   packle qc, packle rcs (new and over the same archive) and symmark of
#   the N members of that import library, beside cat of the member files
#   into one file, and of N/10 members.
# Every figure is the median CPU time (user + system) of RUNS runs and the
# largest resident set of those runs (for impforge, of the assembler when
# that is larger).  The head and tail members of the import library are
# assembled by clang through a two-line wrapper.
#
# BIN names the folder of the programs (build/bin by default).
#
#   bench/archives/build_speed.sh [members, default 20000] [runs, default 5]
set -euo pipefail
cd "$(dirname "$0")/../.."
members=${1:-20000}
runs=${2:-5}
bin=${BIN:-$(pwd)/build/bin}
for p in impforge packle symmark; do
  [ -x "$bin/$p" ] || { echo "build $bin/$p first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time" >&2; exit 1; }
perf=$(command -v perf || true)
if [ -n "$perf" ] && ! "$perf" stat -e task-clock -o /dev/null true 2> /dev/null; then perf=; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#!/bin/sh\nexec clang --target=i686-w64-mingw32 -c "$@"\n' > "$work/kasm"
chmod +x "$work/kasm"

# measure COMMAND...: "median-cpu-seconds peak-kib" over $runs runs; the
# file named by $fresh is removed before each run.  The CPU time is perf's
# task clock of the command and its children when perf is there, else
# user + system time as /usr/bin/time gives it (to 10 ms).
measure() {
  local cpus=() peak=0 kb
  for _ in $(seq "$runs"); do
    if [ -n "${fresh:-}" ]; then rm -f "$fresh"; fi
    if [ -n "$perf" ]; then
      "$perf" stat -x, -e task-clock -o "$work/stat" -- \
        /usr/bin/time -o "$work/time" -f '%U %S %M' "$@" > /dev/null 2> "$work/err" ||
        { cat "$work/err" >&2; echo "failed: $*" >&2; exit 1; }
      cpus+=("$(awk -F, '$3 == "task-clock" { printf "%.3f", $1 / 1000 }' "$work/stat")")
    else
      /usr/bin/time -o "$work/time" -f '%U %S %M' "$@" > /dev/null 2> "$work/err" ||
        { cat "$work/err" >&2; echo "failed: $*" >&2; exit 1; }
      cpus+=("$(tail -1 "$work/time" | awk '{ printf "%.3f", $1 + $2 }')")
    fi
    kb=$(tail -1 "$work/time" | awk '{ print $3 }')
    if [ "$kb" -gt "$peak" ]; then peak=$kb; fi
  done
  echo "$(printf '%s\n' "${cpus[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }') $peak"
}

# One size: the .def, the import library, its members in a folder.
prepare() {  # count, folder
  local count=$1 dir=$2
  mkdir -p "$dir/members"
  {
    echo "LIBRARY bench.dll"
    echo "EXPORTS"
    for i in $(seq "$count"); do echo "exported_function_number_$i"; done
  } > "$dir/lib.def"
  (cd "$dir" && "$bin/impforge" -d lib.def -l lib.a --kasm "$work/kasm")
  (cd "$dir/members" && "$bin/packle" x ../lib.a)
  (cd "$dir/members" && "$bin/packle" t ../lib.a) > "$dir/names"
  # The functions the names export, for the linker's DLL.
  for i in $(seq "$count"); do
    printf '.globl _exported_function_number_%d\n_exported_function_number_%d:\n\tret\n' "$i" "$i"
  done > "$dir/functions.s"
  clang --target=i686-w64-mingw32 -c "$dir/functions.s" -o "$dir/functions.o"
}

declare -A cpu peak
run() {  # label, folder, command...
  local label=$1 dir=$2 c p
  shift 2
  read -r c p < <(cd "$dir" && measure "$@")
  cpu[$label]=$c
  peak[$label]=$p
}

small=$((members / 10))
for size in "$members" "$small"; do
  dir=$work/$size
  prepare "$size" "$dir"
  m=$dir/members
  mapfile -t names < "$dir/names"
  run "impforge $size" "$dir" "$bin/impforge" -d lib.def -l out.a --kasm "$work/kasm"
  run "lld-link $size" "$dir" lld-link /dll /noentry /safeseh:no /machine:x86 /def:lib.def functions.o \
    /out:linked.dll /implib:linked.lib
  run "cat $size" "$m" sh -c 'cat "$@" > ../cat.out' sh "${names[@]}"
  fresh=$dir/qc.a run "packle qc $size" "$m" "$bin/packle" qc ../qc.a "${names[@]}"
  fresh=$dir/rcs.a run "packle rcs $size" "$m" "$bin/packle" rcs ../rcs.a "${names[@]}"
  cp "$dir/qc.a" "$dir/again.a"
  run "packle rcs again $size" "$m" "$bin/packle" rcs ../again.a "${names[@]}"
  cp "$dir/qc.a" "$dir/index.a"
  run "symmark $size" "$dir" "$bin/symmark" index.a
  for a in qc rcs again index; do
    "$bin/packle" t "$dir/$a.a" | cmp -s - "$dir/names" || { echo "$a.a lost members" >&2; exit 1; }
  done
done

printf '%d and %d members, median CPU of %d runs (user + system)\n' "$members" "$small" "$runs"
for what in impforge lld-link cat "packle qc" "packle rcs" "packle rcs again" symmark; do
  big="$what $members"
  little="$what $small"
  awk -v l="$what" -v b="${cpu[$big]}" -v s="${cpu[$little]}" -v pb="${peak[$big]}" \
      -v ps="${peak[$little]}" 'BEGIN {
    printf "%-18s %8.3f s %8d KiB   %8.3f s %8d KiB   x%.1f\n", l, b, pb, s, ps, (s > 0 ? b / s : 0)
  }'
done
awk -v c="${cpu[cat $members]}" -v q="${cpu[packle qc $members]}" -v s="${cpu[symmark $members]}" \
    -v r="${cpu[packle rcs $members]}" -v i="${cpu[impforge $members]}" \
    -v l="${cpu[lld-link $members]}" 'BEGIN {
  printf "impforge / lld-link %.2f\n", (l > 0 ? i / l : 0)
  printf "packle qc / cat    %.2f\n", (c > 0 ? q / c : 0)
  printf "packle rcs / cat   %.2f\n", (c > 0 ? r / c : 0)
  printf "symmark / qc       %.2f\n", (q > 0 ? s / q : 0)
}'
