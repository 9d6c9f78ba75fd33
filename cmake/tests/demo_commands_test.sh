#!/usr/bin/env bash
# demo_commands_test.sh SOURCE_DIR BUILD_DIR SCRATCH: runs the demo, then every command it printed,
# as a user would copy them: from the folder the demo names, with the registry folder it printed
# exported (a fresh one, so the commands stand on their own). Each must end as the demo reported.
set -euo pipefail
source=$1 build=$2 scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch"
fail() { echo "FAILED: $*" >&2; exit 1; }
WENDAX_DEMO_DIR=$scratch/demo "$source/scripts/demo.sh" "$(realpath --relative-to="$source" "$build")" > "$scratch/demo.txt" 2>&1 ||
  { cat "$scratch/demo.txt"; fail "the demo failed"; }

folder=$(sed -n 's/^\$ cd //p' "$scratch/demo.txt" | head -1)
registry=$(sed -n 's/^\$ export WENDAX_REGISTRY=//p' "$scratch/demo.txt" | head -1)
[ -n "$folder" ] && [ -d "$folder" ] || fail "the demo names no folder to run its commands in"
[ "$registry" == "$scratch/demo/registry" ] || fail "the demo printed the registry folder [$registry]"

# The commands, each with the status the demo reported after it (0 unless "(exit status N)").
awk '
  /^\$ (cd|export) / { next }
  /^\$ / { if (cmd != "") print status "\t" cmd; cmd = substr($0, 3); status = 0; next }
  /^  \(exit status [0-9]+\)$/ { s = $0; gsub(/[^0-9]/, "", s); status = s; next }
  /^== / { if (cmd != "") print status "\t" cmd; cmd = "" }
  END { if (cmd != "") print status "\t" cmd }
' "$scratch/demo.txt" > "$scratch/commands.tsv"
count=$(wc -l < "$scratch/commands.tsv")
[ "$count" -ge 5 ] || fail "only $count commands found in the demo's output"

export WENDAX_REGISTRY=$scratch/replay-registry
mkdir -p "$WENDAX_REGISTRY"
while IFS=$'\t' read -r expected cmd; do
  status=0
  (cd "$folder" && eval "$cmd") > "$scratch/last.txt" 2>&1 < /dev/null || status=$?
  [ "$status" == "$expected" ] || { cat "$scratch/last.txt"; fail "[$cmd] ended with $status, the demo with $expected"; }
done < "$scratch/commands.tsv"
echo "$count commands of the demo run as printed"
