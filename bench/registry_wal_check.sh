#!/usr/bin/env bash
# registry_wal_check.sh [BUILD_DIR] [SECONDS] [LIMIT_MIB]: one process writing the registry
# without pause and two reading it without pause, for SECONDS (60); samples the size of the
# machine hive's write-ahead log every half second, prints the largest and the number of writes,
# and fails when the log ever exceeded LIMIT_MIB (32).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
seconds=${2:-60}
limit_mib=${3:-32}
helper="$root/$build/tests/registry_test_helper"
[ -x "$helper" ] || { echo "registry_wal_check: build $build first ($helper is missing)" >&2; exit 2; }
export WENDAX_REGISTRY="$root/$build/bench-wal-registry"
rm -rf "$WENDAX_REGISTRY"; mkdir -p "$WENDAX_REGISTRY"; chmod 700 "$WENDAX_REGISTRY"
wal="$WENDAX_REGISTRY/machine.db-wal"
"$helper" write 'SOFTWARE\WalCheck' seed 100
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT
"$helper" forever 'SOFTWARE\WalCheck' >"$WENDAX_REGISTRY/writes.txt" & pids+=($!)
"$helper" read 'SOFTWARE\WalCheck' & pids+=($!)
"$helper" read 'SOFTWARE\WalCheck' & pids+=($!)
max=0
end=$((SECONDS + seconds))
while [ $SECONDS -lt $end ]; do
  size=$(stat -c %s "$wal" 2>/dev/null || echo 0)
  [ "$size" -gt "$max" ] && max=$size
  sleep 0.5
done
cleanup
pids=()
writes=$(wc -l <"$WENDAX_REGISTRY/writes.txt")
echo "registry write-ahead log: largest $((max / 1024)) KiB over ${seconds} s, $writes writes, limit ${limit_mib} MiB"
[ "$max" -le $((limit_mib * 1024 * 1024)) ] || { echo "registry_wal_check: FAILED: the log outgrew its bound" >&2; exit 1; }
