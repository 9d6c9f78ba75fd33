#!/usr/bin/env bash
# guide_test.sh SOURCE_DIR BUILD_DIR SCRATCH CHAPTER.md...: installs the build into a prefix and
# checks every snippet of the user's guide against it, chapter after chapter in one folder (a
# chapter may use what an earlier one made). A fenced block is checked by the HTML comment on the
# line before it:
#   <!-- file: NAME -->    the block is written to NAME in the chapter's folder
#   <!-- run -->           the block runs there with bash -e (after the blocks before it)
#   <!-- output -->        the block is what the last run printed, exactly
#   <!-- excerpt: PATH --> the block stands verbatim in PATH (a source file a test builds)
# Runs see WENDAX_HOME (the installed tree), its bin/ on PATH and a private WENDAX_REGISTRY.
set -euo pipefail
source=$1 build=$2 scratch=$3
shift 3
rm -rf "$scratch"
mkdir -p "$scratch"
cmake --install "$build" --prefix "$scratch/prefix" > "$scratch/install.log"
export WENDAX_HOME=$scratch/prefix
export PATH="$WENDAX_HOME/bin:$PATH"
export WENDAX_REGISTRY=$scratch/registry
export WENDAX_MESSAGEBOX=console
mkdir -p "$WENDAX_REGISTRY"
fail() { echo "FAILED: $chapter: $*" >&2; exit 1; }

check_chapter() {
  local chapter=$1 blocks
  blocks=$scratch/blocks/$(basename "$chapter" .md)
  mkdir -p "$blocks"
  # Split the chapter into blocks: blocks/N.kind, blocks/N.arg and blocks/N.text.
  awk -v dir="$blocks" '
    /^<!-- (file|excerpt): .* -->$/ { split($0, w, " "); kind = substr(w[2], 1, length(w[2]) - 1); arg = w[3]; next }
    /^<!-- (run|output) -->$/ { split($0, w, " "); kind = w[2]; arg = ""; next }
    /^```/ {
      if (inblock) { inblock = 0; close(out); next }
      if (kind != "") { n++; inblock = 1; out = dir "/" sprintf("%03d", n) ".text"; printf "" > out
        print kind > (dir "/" sprintf("%03d", n) ".kind"); print arg > (dir "/" sprintf("%03d", n) ".arg")
        close(dir "/" sprintf("%03d", n) ".kind"); close(dir "/" sprintf("%03d", n) ".arg"); kind = "" }
      next
    }
    inblock { print > out; next }
    /./ { kind = "" }
  ' "$chapter"

  checked=0
  last_output=
  cd "$scratch/work"
  for kind_file in "$blocks"/*.kind; do
    [ -e "$kind_file" ] || fail "no checked snippet"
    n=${kind_file%.kind}
    kind=$(cat "$kind_file") arg=$(cat "$n.arg")
    case $kind in
      file) mkdir -p "$(dirname "$arg")"; cp "$n.text" "$arg" ;;
      run) last_output=$(bash -e "$n.text" 2>&1) || fail "snippet $(basename "$n") failed: $last_output" ;;
      output) [ "$last_output" == "$(cat "$n.text")" ] || fail "snippet $(basename "$n") printed [$last_output], the guide says [$(cat "$n.text")]" ;;
      excerpt)
        [ -f "$source/$arg" ] || fail "no file $arg"
        tr '\n' '\r' < "$source/$arg" > "$n.file"
        tr '\n' '\r' < "$n.text" > "$n.block"
        grep -qF -f "$n.block" "$n.file" || fail "snippet $(basename "$n") is not in $arg any more" ;;
    esac
    checked=$((checked + 1))
  done
  echo "$(basename "$chapter"): $checked snippets checked"
}

mkdir -p "$scratch/work"
for chapter in "$@"; do
  check_chapter "$chapter"
done
