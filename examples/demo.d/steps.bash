# Sourced by the demo steps that run the installation's programs (not a step itself).
# Expects $bin, the installation's bin folder.

# The libjvm.so a JVM registered by a step runs on: WENDAX_DEMO_LIBJVM, else the one of `java`.
demo_libjvm() {
  if [ -n "${WENDAX_DEMO_LIBJVM:-}" ]; then
    echo "$WENDAX_DEMO_LIBJVM"
    return
  fi
  local java
  java=$(readlink -f "$(command -v "${JAVA:-java}")")
  echo "$(dirname "$(dirname "$java")")/lib/server/libjvm.so"
}

# run PROGRAM ARG...: prints the command as it runs from the bin folder, runs it, and prints its
# output indented and its exit status when it is not 0.
run() {
  printf '$ ./%s' "$1"
  printf " '%s'" "${@:2}"
  echo
  local output status=0
  output=$("$bin/$@" 2>&1) || status=$?
  [ -z "$output" ] || printf '%s\n' "$output" | sed 's/^/  /'
  [ "$status" = 0 ] || echo "  (exit status $status)"
}
