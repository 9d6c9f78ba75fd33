#!/usr/bin/env bash
# Java passes 64-bit, currency and decimal values, receives out arguments and events, and attaches
# to the running catalog, on an STA thread of ComThread's.
set -euo pipefail
build=$1
bin="$build/dist/bin"
java=${JAVA:-java}
echo "== Values, out arguments, events, running objects: examples/java-automation/ValuesAndEventsDemo.java"
echo "\$ java -cp ../lib/WendaxRT.jar:../share/examples/java-automation.jar com.halvex.wendax.examples.ValuesAndEventsDemo"
(cd "$bin" && "$java" -cp ../lib/WendaxRT.jar:../share/examples/java-automation.jar com.halvex.wendax.examples.ValuesAndEventsDemo)
echo
