#!/usr/bin/env bash
# Java drives the catalog late-bound through com.halvex.wendax.Dispatch; then a Java program
# publishes its class loader and binds Java classes by display name.
set -euo pipefail
build=$1
bin="$build/dist/bin"
java=${JAVA:-java}
echo "== Java automation: examples/java-automation/CatalogDemo.java"
echo "\$ java -cp ../lib/WendaxRT.jar:../share/examples/java-automation.jar com.halvex.wendax.examples.CatalogDemo"
(cd "$bin" && "$java" -cp ../lib/WendaxRT.jar:../share/examples/java-automation.jar com.halvex.wendax.examples.CatalogDemo)
echo
echo "== Java classes by display name: examples/java-automation/PublishedLoaderDemo.java"
echo "\$ java -cp ../lib/WendaxRT.jar:../share/examples/java-automation.jar com.halvex.wendax.examples.PublishedLoaderDemo"
(cd "$bin" && "$java" -cp ../lib/WendaxRT.jar:../share/examples/java-automation.jar com.halvex.wendax.examples.PublishedLoaderDemo)
echo
