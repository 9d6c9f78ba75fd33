#!/usr/bin/env bash
# bench.sh BUILD_DIR: runs every benchmark program of bench/ and prints its figures.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
export WENDAX_REGISTRY="$root/$build/bench-registry"
rm -rf "$WENDAX_REGISTRY"; mkdir -p "$WENDAX_REGISTRY"
for b in "$root/$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
