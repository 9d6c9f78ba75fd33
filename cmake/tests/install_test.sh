#!/usr/bin/env bash
# install_test.sh BUILD_DIR SOURCE_DIR SCRATCH JAVA: installs the build into a prefix, moves the
# prefix elsewhere (the tree must not depend on where it was installed) and uses it as a user
# would: wendax-call and a Java program from the prefix, the standalone server built with
# find_package(Wendax), a client built with pkg-config, the jar's manifest and POM, --help and the man page of every program.
set -euo pipefail
build=$1 source=$2 scratch=$3 java=$4
rm -rf "$scratch"
mkdir -p "$scratch"
fail() { echo "FAILED: $*" >&2; exit 1; }
expect() {  # expect NAME EXPECTED ACTUAL
  [ "$2" == "$3" ] || fail "$1: expected [$2], got [$3]"
}

cmake --install "$build" --prefix "$scratch/first" > "$scratch/install.log"
mv "$scratch/first" "$scratch/prefix"
prefix=$scratch/prefix
export WENDAX_REGISTRY=$scratch/registry
mkdir -p "$WENDAX_REGISTRY"

# Shared libraries carry a versioned SONAME; programs and libraries find theirs relative to themselves.
for lib in libwendaxplatform.so libWendaxRT.so libDornwick.so libFarnholt.so; do
  soname=$(readelf -d "$prefix/bin/$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [[ $soname == $lib.[0-9]* ]] || fail "$lib has SONAME [$soname]"
done
for file in "$prefix/bin/wendax-call" "$prefix/bin/Ostrel" "$prefix/bin/libWendaxRT.so"; do
  runpath=$(readelf -d "$file" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  expect "runpath of $file" '$ORIGIN' "$runpath"
done

# wendax-call from the prefix against the installed example server.
"$prefix/bin/wendax-regsvr" /s "$prefix/bin/libWendaxCatalog.so"
out=$("$prefix/bin/wendax-call" Wendax.Catalog 'Add("lamp", 12.5).Name' Count)
expect "wendax-call" $'lamp\n1' "$out"

# A Java program from the prefix, without java.library.path: loadWendax finds ../bin beside the jar.
out=$(cd "$scratch" && "$java" -cp "$prefix/lib/WendaxRT.jar:$prefix/share/examples/java-automation.jar" \
        com.halvex.wendax.examples.CatalogDemo)
grep -q "lamp" <<< "$out" || fail "CatalogDemo printed: $out"

# The jar states its version and module name; its POM lies beside it.
manifest=$(unzip -p "$prefix/lib/WendaxRT.jar" META-INF/MANIFEST.MF | tr -d '\r')
grep -qx "Automatic-Module-Name: com.halvex.wendax" <<< "$manifest" || fail "manifest: $manifest"
grep -qx "Implementation-Version: [0-9.]*" <<< "$manifest" || fail "manifest: $manifest"
grep -q "<artifactId>wendax-rt</artifactId>" "$prefix/lib/WendaxRT.pom" || fail "no POM beside the jar"
version=$(sed -n 's/^Implementation-Version: //p' <<< "$manifest")
repo=$prefix/share/maven-repo/com/halvex/wendax/wendax-rt/$version
for file in "wendax-rt-$version.jar" "wendax-rt-$version.pom" "wendax-rt-$version-sources.jar" "wendax-rt-$version-javadoc.jar"; do
  [ -s "$repo/$file" ] || fail "the Maven repository lacks $file"
done
grep -q "<version>$version</version>" "$repo/wendax-rt-$version.pom" || fail "POM version is not $version"
# unzip is asked for the member itself: a `| grep -q` would end the listing early, and its
# broken pipe fail the check under pipefail.
unzip -l "$repo/wendax-rt-$version-sources.jar" "com/halvex/wendax/WendaxUtilities.java" > /dev/null || fail "sources jar"
unzip -l "$repo/wendax-rt-$version-javadoc.jar" "com/halvex/wendax/Dispatch.html" > /dev/null || fail "javadoc jar"

# A jar with no library beside it and none on java.library.path: the error names every place looked.
mkdir -p "$scratch/lonely/lib"
cp "$prefix/lib/WendaxRT.jar" "$scratch/lonely/lib/"
status=0
out=$("$java" -Djava.library.path=/nowhere -cp "$scratch/lonely/lib/WendaxRT.jar:$prefix/share/examples/java-automation.jar" \
        com.halvex.wendax.examples.CatalogDemo 2>&1) || status=$?
[ "$status" -ne 0 ] || fail "CatalogDemo ran without a runtime library"
grep -q "looked in $scratch/lonely/bin/libWendaxRT.so, /nowhere/libWendaxRT.so" <<< "$out" || fail "load error: $out"

# The standalone server against the installed package only.
cmake -S "$source/examples/standalone-server" -B "$scratch/standalone" -G Ninja \
      -DCMAKE_PREFIX_PATH="$prefix" > "$scratch/standalone.log" 2>&1 || { cat "$scratch/standalone.log"; fail "configure"; }
cmake --build "$scratch/standalone" >> "$scratch/standalone.log" 2>&1 || { cat "$scratch/standalone.log"; fail "build"; }
"$prefix/bin/wendax-regsvr" /s "$scratch/standalone/libStandaloneGreeter.so"
out=$("$prefix/bin/wendax-call" Standalone.Greeter 'Greeting="Hi"' 'Greet("world")')
expect "standalone server" "Hi world" "$out"

# A C++ client through pkg-config.
cat > "$scratch/client.cpp" <<'CPP'
#include <cstdio>
#include "oleauto.h"
#include "wxp/scoped_bstr.h"
int main() {
  wxp::ScopedBstr text(u"from pkg-config");
  std::printf("%u\n", SysStringLen(text.get()));
  return 0;
}
CPP
flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs wendax)
# shellcheck disable=SC2086
c++ -std=c++20 "$scratch/client.cpp" -o "$scratch/client" $flags
expect "pkg-config client" "15" "$("$scratch/client")"

# Every program answers --help and has its man page.
for tool in wendax-reg wendax-regsvr wendax-idl wendax-call Ostrel Ventrel Tavrel; do
  "$prefix/bin/$tool" --help > "$scratch/help.txt" || fail "$tool --help"
  [ -s "$scratch/help.txt" ] || fail "$tool --help printed nothing"
  [ -s "$prefix/share/man/man1/$tool.1" ] || fail "no man page for $tool"
done
echo "install test passed in $prefix"
