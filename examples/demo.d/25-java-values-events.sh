#!/usr/bin/env bash
# Java passes 64-bit, currency and decimal values, receives out arguments and events, and attaches
# to the running catalog, on an STA thread of ComThread's.
set -euo pipefail
build=$1
bin="$build/dist/bin"
classpath="$build/dist/lib/WendaxRT.jar:$build/dist/share/examples/java-automation.jar"
java=${JAVA:-java}
echo "== Values, out arguments, events, running objects: examples/java-automation/ValuesAndEventsDemo.java"
echo "\$ java -Djava.library.path=dist/bin -cp WendaxRT.jar:java-automation.jar com.halvex.wendax.examples.ValuesAndEventsDemo"
"$java" -Djava.library.path="$bin" -cp "$classpath" com.halvex.wendax.examples.ValuesAndEventsDemo
echo
