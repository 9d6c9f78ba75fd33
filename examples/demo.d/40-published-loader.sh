#!/usr/bin/env bash
# A Java program publishes its class loader; Java classes are bound by display name and called late-bound.
set -euo pipefail
build=$1
bin="$build/dist/bin"
classpath="$build/dist/lib/WendaxRT.jar:$build/dist/share/examples/java-automation.jar"
java=${JAVA:-java}
echo "== Java classes by display name: examples/java-automation/PublishedLoaderDemo.java"
echo "\$ java -Djava.library.path=dist/bin -cp WendaxRT.jar:java-automation.jar com.halvex.wendax.examples.PublishedLoaderDemo"
"$java" -Djava.library.path="$bin" -cp "$classpath" com.halvex.wendax.examples.PublishedLoaderDemo | sed 's/^/  /'
echo
