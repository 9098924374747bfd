#!/bin/bash
# Runs the render resource fuzz target (Texture and FragmentMaterial payloads)
# from seeds that renderfuzz_seeds writes, for at most RUNS inputs and SECONDS
# seconds, stopping at the first error (AddressSanitizer,
# UndefinedBehaviorSanitizer, a leak or a hang):
#   tools/renderfuzz/run.sh FUZZER SEEDWRITER [RUNS [SECONDS]]   (default 200000, 30 s)
# The CTest test render_fuzz of the sanitizer build runs this; by hand:
#   SANITIZE=1 scripts/build --target renderfuzz --target renderfuzz_seeds
#   tools/renderfuzz/run.sh build-asan/tools/renderfuzz/renderfuzz build-asan/tools/renderfuzz/renderfuzz_seeds
# A crash leaves its input beside the fuzzer as crash-* (or leak-*, timeout-*).
set -euo pipefail
fuzzer=${1:?fuzzer program}
writer=${2:?seed writer program}
runs=${3:-200000}
seconds=${4:-30}
# Inputs a run once failed on, kept in found/ beside this script: libFuzzer
# runs every input of its folders before it mutates any, so they are replayed first.
kept=()
[ -d "$(dirname "$0")/found" ] && kept=("$(cd "$(dirname "$0")/found" && pwd)")
out=$(dirname "$fuzzer")/renderfuzz-run
rm -rf "$out" && mkdir -p "$out/seeds" "$out/corpus"
"$writer" "$out/seeds"
# The leak check at exit reads every committed page of the kit's arena, which
# costs real memory on some kernels: the RSS limit leaves room for the whole
# arena (1.9 GiB) beside the run; single allocations stay limited to 2 GiB.
exec "$fuzzer" -runs="$runs" -max_total_time="$seconds" -max_len=8192 -timeout=20 -seed=1 -rss_limit_mb=3072 -malloc_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" "$out/seeds" "${kept[@]}"
