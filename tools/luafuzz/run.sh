#!/bin/bash
# Runs the loader fuzz target from the seeds in tools/luafuzz/seeds, for at
# most RUNS inputs and SECONDS seconds, stopping at the first error
# (AddressSanitizer, UndefinedBehaviorSanitizer, a leak or a hang):
#   tools/luafuzz/run.sh FUZZER [RUNS [SECONDS]]   (default 100000 inputs, 60 s)
# Scripts the target runs print nothing (its standard output is closed). The
# CTest test lua_fuzz of the sanitizer build runs this; a crash leaves its
# input beside the fuzzer as crash-* (or leak-*, timeout-*).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fuzzer=${1:?fuzzer program}
runs=${2:-100000}
seconds=${3:-60}
# Inputs a run once failed on, kept in found/ beside this script: libFuzzer
# runs every input of its folders before it mutates any, so they are replayed first.
kept=()
[ -d "$(dirname "$0")/found" ] && kept=("$(cd "$(dirname "$0")/found" && pwd)")
out=$(dirname "$fuzzer")/luafuzz-run
rm -rf "$out" && mkdir -p "$out/corpus"
# The leak check at exit reads every committed page of the kit's arena, which
# costs real memory on some kernels: the RSS limit leaves room for the whole
# arena (1.9 GiB) beside the run; single allocations stay limited to 2 GiB.
exec "$fuzzer" -runs="$runs" -max_total_time="$seconds" -max_len=4096 -timeout=20 -seed=1 -rss_limit_mb=3072 -malloc_limit_mb=2048 \
  -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" "$here/seeds" "${kept[@]}"
