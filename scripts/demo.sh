#!/usr/bin/env bash
# demo.sh BUILD_DIR: runs the end-to-end example of the system.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
export WENDAX_REGISTRY="$root/$build/demo/registry"
rm -rf "$root/$build/demo"
mkdir -p "$WENDAX_REGISTRY"
for step in "$root"/examples/demo.d/*.sh; do
  [ -e "$step" ] || continue
  bash "$step" "$root/$build"
done
