#!/bin/bash
# Runs the effect blob fuzz target for at most RUNS inputs and SECONDS seconds,
# stopping at the first error (AddressSanitizer, UndefinedBehaviorSanitizer,
# a leak or a hang):
#   tools/effectfuzz/run.sh FUZZER [RUNS [SECONDS]]   (default 200000, 60 s)
# A crash leaves its input beside the fuzzer as crash-* (or leak-*, timeout-*).
# A longer run by hand, e.g. 20 minutes:
#   tools/effectfuzz/run.sh build-asan/tools/effectfuzz/effectfuzz 1000000000 1200
set -euo pipefail
fuzzer=${1:?fuzzer program}
runs=${2:-200000}
seconds=${3:-60}
# Inputs a run once failed on, kept in found/ beside this script: libFuzzer
# runs every input of its folders before it mutates any, so they are replayed first.
kept=()
[ -d "$(dirname "$0")/found" ] && kept=("$(cd "$(dirname "$0")/found" && pwd)")
out=$(dirname "$fuzzer")/effectfuzz-run
rm -rf "$out" && mkdir -p "$out/corpus" "$out/home"
# The software device reads the registry: an empty home keeps the user's out.
export HOME="$out/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME
# The leak check at exit reads every committed page of the kit's arena, which
# costs real memory on some kernels: the RSS limit leaves room for the whole
# arena (1.9 GiB) beside the run; single allocations stay limited to 2 GiB.
exec "$fuzzer" -runs="$runs" -max_total_time="$seconds" -max_len=4096 -timeout=20 -seed=1 -rss_limit_mb=3072 -malloc_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" "${kept[@]}"
