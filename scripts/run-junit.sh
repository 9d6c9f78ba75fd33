#!/usr/bin/env bash
# run-junit.sh SCRATCH COMMAND...: runs a JUnit suite with a fresh private registry folder.
set -eu
scratch=$1; shift
rm -rf "$scratch"
mkdir -p "$scratch/registry"
export WENDAX_REGISTRY="$scratch/registry"
export WX_TEST_SCRATCH="$scratch"
exec "$@"
