# Sourced by the link benchmarks.  link_setup OBJECT... makes $work (a
# scratch folder removed at the end), $out (the outputs' folder: $KEEP, or
# $work) and $list (the objects, one a line).  compare LABEL 'OURS...'
# 'THEIRS...' runs both commands $runs times, alternating, and prints the
# median CPU time (user + system, ms) and the largest resident set (KiB) of
# each, with our figures over theirs.  A command that fails ends the
# script: a figure of a failed link means nothing.
link_setup() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  out=${KEEP:-$work}
  mkdir -p "$out"
  list="$work/objects"
  printf '%s\n' "$@" > "$list"
}

one_run() {  # COMMAND: "cpu_ms peak_kib" of one run
  /usr/bin/time -o "$work/time" -f '%U %S %M' bash -c "$1" > /dev/null 2> "$work/err" || {
    echo "failed: $1" >&2
    cat "$work/err" >&2
    exit 1
  }
  awk '{ printf "%d %d\n", ($1 + $2) * 1000, $3 }' < "$work/time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

compare() {
  local label=$1 ours=$2 theirs=$3
  : > "$work/ours" ; : > "$work/theirs"
  for _ in $(seq "$runs"); do
    one_run "$ours" >> "$work/ours"
    one_run "$theirs" >> "$work/theirs"
  done
  local our_cpu their_cpu our_kib their_kib
  our_cpu=$(cut -d' ' -f1 "$work/ours" | median)
  their_cpu=$(cut -d' ' -f1 "$work/theirs" | median)
  our_kib=$(cut -d' ' -f2 "$work/ours" | sort -n | tail -1)
  their_kib=$(cut -d' ' -f2 "$work/theirs" | sort -n | tail -1)
  awk -v l="$label" -v oc="$our_cpu" -v tc="$their_cpu" -v om="$our_kib" -v tm="$their_kib" 'BEGIN {
    printf "%-8s cpu %7d ms vs %7d ms = %5.2fx   peak %8d KiB vs %8d KiB = %5.2fx\n",
           l, oc, tc, (tc > 0 ? oc / tc : 0), om, tm, (tm > 0 ? om / tm : 0) }'
}
