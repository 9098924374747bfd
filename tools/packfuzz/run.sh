#!/bin/bash
# Runs the content pack fuzz target from the seeds it aims at each resource
# type an overlay holds (its first record cut to its block's end, orphaned
# from its type group, and with a relocation removed; two seeds per overlay,
# the game played in the 3D level for the overlays it loads and in the 2D
# level for the others, or one seed per edit with PACKFUZZ_SEEDS_EACH=1), for
# at most RUNS inputs and SECONDS seconds (the seeds all run first), stopping
# at the first error (AddressSanitizer, UndefinedBehaviorSanitizer, a leak or
# a hang):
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
# Inputs a run once failed on, kept in found/ beside this script: libFuzzer
# runs every input of its folders before it mutates any, so they are replayed first.
kept=()
[ -d "$(dirname "$0")/found" ] && kept=("$(cd "$(dirname "$0")/found" && pwd)")
# Absolute: the target works in a folder of its own.
out=$(cd "$(dirname "$fuzzer")" && pwd)/packfuzz-run
rm -rf "$out" && mkdir -p "$out/seeds" "$out/corpus"
PACKFUZZ_SEEDS="$out/seeds" "$fuzzer" >/dev/null
# The leak check at exit reads every committed page of the kit's arena, which
# costs real memory on some kernels: the RSS limit leaves room for the whole
# arena (1.9 GiB) beside the run; single allocations stay limited to 2 GiB.
exec "$fuzzer" -runs="$runs" -max_total_time="$seconds" -max_len=193 -timeout=300 -seed=1 -rss_limit_mb=3072 -malloc_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" "$out/seeds" "${kept[@]}"
