#!/usr/bin/env bash
# Checks the Debian packages the build needs; as root installs the missing ones with apt-get,
# otherwise prints the line to run and fails.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config openjdk-17-jdk-headless junit5 libsqlite3-dev libffi-dev
          googletest libgtest-dev libgmock-dev libbenchmark-dev
          # The windowed forms (GTK 3) and their tests: a private X server, a window manager, and
          # tools that drive (xdotool, wmctrl), inspect (xprop, xwininfo) and capture (import).
          libgtk-3-dev xvfb openbox xdotool wmctrl x11-utils imagemagick)
# clang with the libFuzzer and sanitizer run-time of its own version, for `make fuzz`.
clang_major=14
if command -v clang >/dev/null 2>&1; then
  clang_major=$(clang -dumpversion | cut -d. -f1)
fi
packages+=(clang "libclang-rt-${clang_major}-dev")
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
