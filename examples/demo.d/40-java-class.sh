#!/usr/bin/env bash
# A COM client creates Java classes: a class of the examples and a JDK class, registered with
# Ostrel (the class) and Ventrel (the JVM that runs it), created and called by wendax-call. Each
# wendax-call is a fresh process, so the runtime creates the JVM inside it.
set -euo pipefail
build=$1
bin="$build/dist/bin"
jar="$build/dist/share/examples/java-class.jar"
source "$(dirname "${BASH_SOURCE[0]}")/steps.bash"
jvm=$(demo_libjvm)
echo "== COM clients create Java classes"
run Ventrel /s demo-jvm "$jvm" "-Djava.class.path=$jar" -Xmx256m
run Ostrel /s Wendax.TallySheet '{6C1E3D2A-7B48-4F0E-9A51-2D8C4B7E1F03}' com.halvex.wendax.examples.TallySheet demo-jvm
run Ostrel /s Wendax.JavaList '{6C1E3D2A-7B48-4F0E-9A51-2D8C4B7E1F04}' java.util.ArrayList demo-jvm
run wendax-call Wendax.TallySheet 'add("coffee", 3)' 'add("tea", 2)' Total 'entries()' 'describe()'
run wendax-call --types Wendax.JavaList 'add("first")' 'add("second")' 'size()' 'get(1)' 'toString()'
run wendax-call Wendax.TallySheet 'add("refund", -1)'
run wendax-call Wendax.JavaList 'get(7)'
# The JVM that the first group starts is published under its id; the later groups bind its classes
# by display name (its own class path serves: classes are named with '/').
run wendax-call Wendax.JavaList 'add("x")' -- 'demo-jvm:java/lang/Math.static' 'max(3, 7)' -- 'demo-jvm:java/util/TreeMap' 'isEmpty()'
echo
