#!/bin/bash
# Runs the content pack fuzz target from two seeds per overlay of the pack
# (no edits; the game played in the 2D level, and in the 3D level), for at
# most RUNS inputs and SECONDS seconds, stopping at the first error
# (AddressSanitizer, UndefinedBehaviorSanitizer, a leak or a hang):
#   tools/packfuzz/run.sh FUZZER [RUNS [SECONDS]]   (default 2000, 60 s)
# The CTest test pack_fuzz of the sanitizer build runs this; by hand, for
# longer (the corpus folder packfuzz-run/corpus keeps what it found):
#   SANITIZE=1 scripts/build --target packfuzz
#   tools/packfuzz/run.sh build-asan/tools/packfuzz/packfuzz 1000000 1200
# A crash leaves its input beside the fuzzer as crash-* (or leak-*, timeout-*);
# the input file can be run again alone: packfuzz FILE.
set -euo pipefail
fuzzer=${1:?fuzzer program}
runs=${2:-2000}
seconds=${3:-60}
# Absolute: the target works in a folder of its own.
out=$(cd "$(dirname "$fuzzer")" && pwd)/packfuzz-run
rm -rf "$out" && mkdir -p "$out/seeds" "$out/corpus"
for overlay in 0 1 2 3 4 5; do
  printf "\\x0$overlay" >"$out/seeds/overlay$overlay"
  printf "\\x8$overlay" >"$out/seeds/overlay${overlay}_3d"
done
exec "$fuzzer" -runs="$runs" -max_total_time="$seconds" -max_len=193 -timeout=60 -seed=1 \
  -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" "$out/seeds"
