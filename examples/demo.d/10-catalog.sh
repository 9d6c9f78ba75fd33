#!/usr/bin/env bash
# Registers the example catalog server in the demo's own registry.
set -euo pipefail
build=$1
bin="$build/dist/bin"
echo "== The example automation server"
echo "\$ ./wendax-regsvr /s ./libWendaxCatalog.so"
"$bin/wendax-regsvr" /s "$bin/libWendaxCatalog.so"
echo "  registered Wendax.Catalog.1 (and Wendax.Catalog) in $WENDAX_REGISTRY"
echo
