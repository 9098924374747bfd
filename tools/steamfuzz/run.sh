#!/bin/bash
# Runs the local Steam client's fuzz target from tools/steamfuzz/seeds, for at
# most RUNS inputs and SECONDS seconds, stopping at the first error
# (AddressSanitizer, UndefinedBehaviorSanitizer, a leak, a hang or a broken
# read-back):
#   tools/steamfuzz/run.sh FUZZER [RUNS [SECONDS]]   (default 200000, 10 s)
# The CTest test steam_fuzz of the sanitizer build runs this; by hand:
#   SANITIZE=1 scripts/build --target steamfuzz
#   tools/steamfuzz/run.sh build-asan/tools/steamfuzz/steamfuzz
# A crash leaves its input beside the fuzzer as crash-* (or leak-*, timeout-*).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fuzzer=${1:?fuzzer program}
runs=${2:-200000}
seconds=${3:-10}
# Inputs a run once failed on, kept in found/ beside this script: libFuzzer
# runs every input of its folders before it mutates any, so they are replayed first.
kept=()
[ -d "$(dirname "$0")/found" ] && kept=("$(cd "$(dirname "$0")/found" && pwd)")
out=$(dirname "$fuzzer")/steamfuzz-run
rm -rf "$out" && mkdir -p "$out/corpus"
# The leak check at exit reads every committed page of the kit's arena, which
# costs real memory on some kernels: the RSS limit leaves room for the whole
# arena (1.9 GiB) beside the run; single allocations stay limited to 2 GiB.
exec "$fuzzer" -runs="$runs" -max_total_time="$seconds" -max_len=4096 -timeout=20 -seed=1 -rss_limit_mb=3072 -malloc_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" "$here/seeds" "${kept[@]}"
