#!/usr/bin/env bash
# bench.sh BUILD_DIR: runs every benchmark program of bench/, prints its figures, and ends with
# one table of every ratio the programs reported ("ratio: what = value (goal ...)") and its goal.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
export WENDAX_REGISTRY="$root/$build/bench-registry"
rm -rf "$WENDAX_REGISTRY"; mkdir -p "$WENDAX_REGISTRY"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
for b in "$root/$build"/bench/bench_*; do
  [ -x "$b" ] && [ -f "$b" ] || continue
  echo "== $(basename "$b")" | tee -a "$log"
  "$b" 2>&1 | tee -a "$log" || { echo "!! $(basename "$b") failed" | tee -a "$log"; status=1; }
done
echo
echo "== every ratio and its goal"
awk '
  { gsub(/\033\[[0-9;]*m/, "") }  # the colours of the console output of the benchmark programs
  /^== / { program = substr($0, 4); next }
  /^ratio: / {
    line = substr($0, 8)
    eq = index(line, " = ")
    what = substr(line, 1, eq - 1)
    rest = substr(line, eq + 3)
    split(rest, parts, " ")
    value = parts[1]
    goal = "-"
    if (match(rest, /\(goal [^)]*\)/)) goal = substr(rest, RSTART + 6, RLENGTH - 7)
    met = ""
    if (goal != "-" && value != "n/a") {
      split(goal, g, " ")
      if ((g[1] == "<=" && value + 0 <= g[2] + 0) || (g[1] == ">=" && value + 0 >= g[2] + 0)) met = "met"
      else met = "NOT MET"
    }
    printf "%-22s %-66s %9s   %-9s %s\n", program, what, value, goal, met
  }' "$log"
exit $status
