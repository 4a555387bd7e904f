# Sourced by the benchmark scripts.  cpu_median RUNS COMMAND...: the median
# CPU time (user + system) in milliseconds of RUNS runs of the command, as
# /usr/bin/time reports it; its output goes to /dev/null.  Set `before` to a
# command run ahead of each run, outside the time (to clear an output).
cpu_median() {
  local runs=$1
  shift
  local report times=()
  report=$(mktemp)
  for _ in $(seq "$runs"); do
    if [ -n "${before:-}" ]; then eval "$before"; fi
    /usr/bin/time -o "$report" -f '%U %S' "$@" > /dev/null 2> /dev/null || true
    times+=("$(tail -1 "$report" | awk '{ printf "%d", ($1 + $2) * 1000 }')")
  done
  rm -f "$report"
  printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# ratio A B: A / B with two decimals ("-" when B is 0).
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# task_clock_median RUNS COMMAND...: the median CPU time in seconds of RUNS
# runs as perf's task clock counts it (finer than /usr/bin/time); standard
# input comes from $input when it is set, output goes to /dev/null.
task_clock_median() {
  local runs=$1
  shift
  local stat times=()
  stat=$(mktemp)
  for _ in $(seq "$runs"); do
    perf stat -x, -e task-clock -o "$stat" "$@" > /dev/null 2>&1 < "${input:-/dev/null}" || true
    times+=("$(awk -F, '$3 == "task-clock" { printf "%.4f", $1 / 1000 }' "$stat")")
  done
  rm -f "$stat"
  printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# verdict R LIMIT: "ok" when the ratio R is at most LIMIT, else "OVER".
verdict() { awk -v r="$1" -v l="$2" 'BEGIN { print (r != "-" && r <= l) ? "ok" : "OVER" }'; }
