#!/usr/bin/env bash
# The same catalog driven from the command line by wendax-call.
set -euo pipefail
build=$1
bin="$build/dist/bin"
echo "== The command-line automation client: wendax-call"
show() {
  printf '$ wendax-call'
  printf " '%s'" "$@"
  echo
  local output status=0
  output=$("$bin/wendax-call" "$@" 2>&1) || status=$?
  [ -z "$output" ] || printf '%s\n' "$output" | sed 's/^/  /'
  echo "  (exit status $status)"
}
show Wendax.Catalog 'Title="Office supplies"' 'Add("lamp", "12.50", 45352).Name' 'Add("chair", 40).Name' Count 'Item(1).Price' 'Names()'
show --types Wendax.Catalog 'Add("desk", 99.99).Added' 'Item("desk").Price=89.5' 'Item(1).Price' 'Prices()' 'Quote(1, 3)' 'Title'
show Wendax.Catalog 'Add("lamp", 12)' 'Remove("sofa")'
show --events Wendax.Catalog 'Add("lamp", 12).Name' 'Remove("lamp")' 'AddFromWorker("far", 3)' Count
# Two groups, run in order in one process, each on an object of its own.
show Wendax.Catalog 'Add("lamp", 12).Name' Count -- Wendax.Catalog Count
show Wendax.Catalog 'Add(1,'
echo
