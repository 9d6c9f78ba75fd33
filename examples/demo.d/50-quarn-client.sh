#!/usr/bin/env bash
# Java drives the artifact-access server early-bound through the generated bridge Quarn_COMBridge.
set -euo pipefail
build=$1
bin="$build/dist/bin"
server="$build/tests/libWendaxArtifactServer.so"  # the artifact-access server of the tests
java=${JAVA:-java}
echo "== The typed bridge: examples/quarn-client/QuarnClient.java"
echo "\$ ./wendax-regsvr /s ./libQuarn_COMBridge.so"
(cd "$bin" && ./wendax-regsvr /s ./libQuarn_COMBridge.so)
echo "\$ ./wendax-regsvr /s $server"
(cd "$bin" && ./wendax-regsvr /s "$server")
echo "\$ java -cp ../lib/WendaxRT.jar:../lib/Quarn_COMBridge.jar:../share/examples/quarn-client.jar com.halvex.wendax.examples.QuarnClient"
(cd "$bin" && "$java" -cp ../lib/WendaxRT.jar:../lib/Quarn_COMBridge.jar:../share/examples/quarn-client.jar \
   com.halvex.wendax.examples.QuarnClient)
echo
