#!/usr/bin/env bash
# fuzz.sh [SECONDS] [TARGET...]: runs each libFuzzer target of build-fuzz/fuzz/ for SECONDS (60)
# on a working copy of its seed corpus and prints the executions it ran. An input that crashes a
# target is left in build-fuzz/crashes/<target>/; copy it to fuzz/regressions/<target>/ once
# mended, so that every build replays it. Exit status 1 when any target found something.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
build="$root/build-fuzz"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$build"/fuzz/fuzz_*; do [ -x "$f" ] && targets+=("$(basename "$f" | sed 's/^fuzz_//')"); done
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz.sh: no targets in $build/fuzz (make fuzz builds them)" >&2; exit 2; }
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
summary=()
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  crashes="$build/crashes/$t"
  mkdir -p "$work" "$crashes"
  cp -n "$root/fuzz/corpus/$t"/* "$work"/ 2>/dev/null || true
  log="$build/fuzz-$t.log"
  echo "== fuzz_$t for ${seconds} s"
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$work" >"$log" 2>&1
  status=$?
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  if [ $status -eq 0 ]; then
    summary+=("fuzz_$t: ${runs:-?} executions in ${seconds} s, no finding")
  else
    failed=1
    summary+=("fuzz_$t: FOUND A FAULT after ${runs:-?} executions (see $log and $crashes)")
    grep -m3 -E 'ERROR: |runtime error|deadly signal' "$log" | sed 's/^/    /'
  fi
done
echo
printf '%s\n' "${summary[@]}"
exit $failed
