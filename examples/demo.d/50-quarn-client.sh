#!/usr/bin/env bash
# Java drives the artifact-access server early-bound through the generated bridge Quarn_COMBridge.
set -euo pipefail
build=$1
bin="$build/dist/bin"
classpath="$build/dist/lib/WendaxRT.jar:$build/dist/lib/Quarn_COMBridge.jar:$build/dist/share/examples/quarn-client.jar"
java=${JAVA:-java}
echo "== The typed bridge: examples/quarn-client/QuarnClient.java"
echo "\$ wendax-regsvr /s libQuarn_COMBridge.so   (and the artifact-access server of the tests)"
"$bin/wendax-regsvr" /s "$bin/libQuarn_COMBridge.so"
"$bin/wendax-regsvr" /s "$build/tests/libWendaxArtifactServer.so"
echo "\$ java -Djava.library.path=dist/bin -cp WendaxRT.jar:Quarn_COMBridge.jar:quarn-client.jar com.halvex.wendax.examples.QuarnClient"
"$java" -Djava.library.path="$bin" -cp "$classpath" com.halvex.wendax.examples.QuarnClient
echo
