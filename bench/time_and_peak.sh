# Sourced by the benchmark scripts.  measure COMMAND...: the best wall time
# of $runs runs in milliseconds and the largest resident set of those runs
# in KiB, as /usr/bin/time reports them for the command itself; $work is a
# scratch folder.
measure() {
  local best="" peak=0
  for _ in $(seq "$runs"); do
    local report ms kb
    /usr/bin/time -o "$work/time" -f '%e %M' "$@" > /dev/null 2> /dev/null || true
    report=$(tail -1 "$work/time")
    ms=$(awk '{ printf "%d", $1 * 1000 }' <<< "$report")
    kb=$(awk '{ print $2 }' <<< "$report")
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    if [ "$kb" -gt "$peak" ]; then peak=$kb; fi
  done
  echo "$best $peak"
}
