#!/bin/bash
# Builds the loader fuzz target with clang's libFuzzer (i386) and runs it for a
# bounded number of inputs: tools/luafuzz/build.sh [runs] (default 20000).
# Kept out of the CMake build: it needs clang and its own instrumentation.
# AddressSanitizer does not run under qemu's user mode, so the sanitizer is
# UndefinedBehaviorSanitizer, with bounds checks, stopping at the first error.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-20000}
out=${BUILD_DIR:-build}/luafuzz
mkdir -p "$out"
src=.cache/lua5.1/src
flags="-m32 -msse2 -mfpmath=sse -O1 -g -fsanitize=fuzzer,undefined,bounds -fno-sanitize-recover=all -I src -I ."
objs=()
for f in src/lua/*.cpp src/lua/stdlib/*.cpp tools/luafuzz/luafuzz.cpp; do
  o="$out/$(echo "$f" | tr / _).o"
  clang++ $flags -std=c++20 -c "$f" -o "$o"
  objs+=("$o")
done
for f in lauxlib lstrlib ltablib lmathlib; do
  defs=""
  [ $f = lauxlib ] && defs="-DluaL_findtable=luaL_findtable_stock"
  [ $f = lstrlib ] && defs="-Dluaopen_string=luaopen_string_stock"
  clang $flags -w -fexceptions -include src/lua/lua.h $defs -c "$src/$f.c" -o "$out/$f.o"
  objs+=("$out/$f.o")
done
clang++ $flags "${objs[@]}" -o "$out/luafuzz"
mkdir -p "$out/corpus"
"$out/luafuzz" -runs="$runs" -max_len=4096 -timeout=20 -artifact_prefix="$out/" "$out/corpus" tools/luafuzz/seeds
