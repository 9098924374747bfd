#!/bin/bash
# With pkg-config finding nothing, configuring stops at once and names the
# Debian package to install (SDL2 is the first library looked up that way).
set -u
src=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
if PKG_CONFIG_LIBDIR="$dir/none" cmake -S "$src" -B "$dir/build" -G Ninja >"$dir/log" 2>&1; then
  echo "FAIL: configure succeeded without any pkg-config module"
  exit 1
fi
tr -s ' \n' ' ' <"$dir/log" | grep -q "Missing dependency: pkg-config found no sdl2; install the Debian package libsdl2-dev" || {
  echo "FAIL: configure failed without naming libsdl2-dev:"
  cat "$dir/log"
  exit 1
}
echo "configure stopped naming libsdl2-dev"
