#!/bin/bash
# Builds the FRES format fuzz target with clang's libFuzzer (i386) and runs it
# for a bounded number of inputs from seeds the overlay writer makes:
#   tools/overlayfuzz/run.sh BUILD_DIR [runs]   (default 20000)
# AddressSanitizer does not run under qemu's user mode, so the sanitizer is
# UndefinedBehaviorSanitizer with bounds checks, and the harness puts each
# input right before an inaccessible page. Alignment checks are off: the
# format packs its tables without padding, and x86 reads them unaligned.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?build directory}" && pwd)
runs=${2:-20000}
out=$build/overlayfuzz
mkdir -p "$out"
flags="-m32 -msse2 -mfpmath=sse -O1 -g -fsanitize=fuzzer,undefined,bounds -fno-sanitize=alignment,pointer-overflow -fno-sanitize-recover=all -I $root/src -I $root"
clang++ $flags -std=c++20 -c "$root/src/core/fres/fResOverlayFormat.cpp" -o "$out/format.o"
clang++ $flags -std=c++20 -c "$root/src/core/fres/fResOverlayLink.cpp" -o "$out/link.o"
clang++ $flags -std=c++20 -c "$root/tools/overlayfuzz/overlayfuzz.cpp" -o "$out/overlayfuzz.o"
clang++ $flags "$out/format.o" "$out/link.o" "$out/overlayfuzz.o" \
  -Wl,--start-group "$build"/src/platform/os/libplatform_os.a "$build"/src/core/runtime/libcore_runtime.a -Wl,--end-group \
  -lpthread -o "$out/overlayfuzz"
rm -rf "$out/seeds" "$out/corpus"
mkdir -p "$out/seeds" "$out/corpus"
for d in "$root"/tools/overlayfuzz/seeds/*.txt; do
  name=$(basename "$d" .txt)
  "$build/tools/overlaywriter/overlaywriter" "$d" "$out/seeds/$name"
  rm -f "$out/seeds/$name".ovs "$out/seeds/$name"[0-9][0-9].ovs "$out/seeds/$name.ovl.debug"
done
# Seeds go in by name: directory listings of 32-bit programs fail under qemu.
seeds=$(ls "$out"/seeds/*.ovl | paste -sd,)
"$out/overlayfuzz" -runs="$runs" -max_len=8192 -timeout=20 -seed=1 -artifact_prefix="$out/" \
  -seed_inputs="$seeds" "$out/corpus"
