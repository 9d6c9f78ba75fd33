#!/usr/bin/env bash
# run-junit.sh SCRATCH COMMAND...: runs a JUnit suite with a fresh private registry folder. The
# JVM runs with -Xcheck:jni; its output is scanned, and a JNI warning or error fails the suite
# even when every test passed.
set -eu
scratch=$1; shift
rm -rf "$scratch"
mkdir -p "$scratch/registry"
export WENDAX_REGISTRY="$scratch/registry"
export WX_TEST_SCRATCH="$scratch"
log="$scratch/jvm-output.log"
set +e
"$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
# What -Xcheck:jni prints: "WARNING in native method: ...", "FATAL ERROR in native method: ...",
# "WARNING: JNI local refs: ..." (a frame exceeding its capacity).
pattern='(WARNING|FATAL ERROR) in native method:|WARNING: JNI local refs:'
if grep -Eq "$pattern" "$log"; then
  echo "run-junit.sh: the JVM reported $(grep -Ec "$pattern" "$log") JNI problem(s):" >&2
  grep -E "$pattern" "$log" | sort | uniq -c | sort -rn | head -20 >&2
  exit 1
fi
exit "$status"
