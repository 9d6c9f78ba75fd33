#!/usr/bin/env bash
# Java drives the catalog late-bound through com.halvex.wendax.Dispatch.
set -euo pipefail
build=$1
bin="$build/dist/bin"
classpath="$build/dist/lib/WendaxRT.jar:$build/dist/share/examples/java-automation.jar"
java=${JAVA:-java}
echo "== Java automation: examples/java-automation/CatalogDemo.java"
echo "\$ java -Djava.library.path=dist/bin -cp WendaxRT.jar:java-automation.jar com.halvex.wendax.examples.CatalogDemo"
"$java" -Djava.library.path="$bin" -cp "$classpath" com.halvex.wendax.examples.CatalogDemo
echo
