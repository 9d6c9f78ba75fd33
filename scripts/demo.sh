#!/usr/bin/env bash
# demo.sh BUILD_DIR: runs the end-to-end example of the system.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
# WENDAX_DEMO_DIR moves the demo's own folder (its registry) elsewhere.
demo_dir=${WENDAX_DEMO_DIR:-$root/$build/demo}
export WENDAX_REGISTRY="$demo_dir/registry"
rm -rf "$demo_dir"
mkdir -p "$WENDAX_REGISTRY"
# Every command printed below runs as shown from the installation tree's bin/ folder, in a shell
# that has this registry folder set.
echo "== The demo's registry folder; the commands below run from $root/$build/dist/bin"
echo "\$ cd $root/$build/dist/bin"
echo "\$ export WENDAX_REGISTRY=$WENDAX_REGISTRY"
echo
for step in "$root"/examples/demo.d/*.sh; do
  [ -e "$step" ] || continue
  bash "$step" "$root/$build"
done
