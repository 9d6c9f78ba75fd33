#!/usr/bin/env bash
# COM clients drive a Java implementation of the artifact model: examples/quarn-server, registered
# with Ostrel and Ventrel. The session comes back as the bridge's typed proxy of ISession, and every
# object it hands out is the bridge's proxy of its interface; wendax-call reaches them late-bound
# through the registered type library Quarn_COM.
set -euo pipefail
build=$1
bin="$build/dist/bin"
jars="$build/dist/share/examples/quarn-server.jar:$build/dist/lib/Quarn_COMBridge.jar"
source "$(dirname "${BASH_SOURCE[0]}")/steps.bash"
jvm=$(demo_libjvm)
echo "== COM clients drive a Java implementation of the artifact model"
run wendax-regsvr /s "$bin/libQuarn_COMBridge.so"
run Tavrel /s "$build/dist/share/Quarn_COM.tlb"
run Ventrel /s demo-quarn-jvm "$jvm" "-Djava.class.path=$jars"
run Ostrel /s Quarn.JavaSession '{6C1E3D2A-7B48-4F0E-9A51-2D8C4B7E1F10}' com.halvex.wendax.examples.quarn.QuarnSession demo-quarn-jvm
run wendax-call --types Quarn.JavaSession 'IsLoggingEnabled()' 'LocateArtifact("readme").getName()' \
  'LocateArtifact("readme").getType().getName()' 'LocateArtifact("readme").getParent().getName()' \
  'getAdapters().getItem(0).getStaticArtifactTypes().getCount()' \
  'LocateArtifact("readme").getHotSpotMap().GetHotSpots().getItem(0).GetLinkedArtifact().getName()'
run wendax-call Quarn.JavaSession 'LocateArtifact("missing")'
echo
