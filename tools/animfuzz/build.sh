#!/bin/bash
# Build hook of the animation payload fuzz target (kept out of the CMake
# build: it needs clang and its own instrumentation). Native x86-64 with
# AddressSanitizer and libFuzzer; links the kit libraries of BUILD_DIR:
#   tools/animfuzz/build.sh BUILD_DIR [runs]   (default 20000)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?build directory}" && pwd)
runs=${2:-20000}
out=$build/animfuzz
mkdir -p "$out/corpus"
flags="-O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I $root/src -I $root"
objs=()
for f in "$root"/src/res/franim/*.cpp "$root/tools/animfuzz/animfuzz.cpp"; do
  o="$out/$(basename "$f" .cpp).o"
  clang++ $flags -std=c++20 -c "$f" -o "$o"
  objs+=("$o")
done
clang++ $flags "${objs[@]}" \
  -Wl,--start-group "$build"/src/core/fres/libcore_fres.a "$build"/src/core/files/libcore_files.a \
  "$build"/src/core/runtime/libcore_runtime.a "$build"/src/platform/*/libplatform_*.a -Wl,--end-group \
  -lpthread -ldl -lz -o "$out/animfuzz"
"$out/animfuzz" -runs="$runs" -max_len=8192 -timeout=20 -artifact_prefix="$out/" "$out/corpus"
