#!/bin/bash
# Runs the script surface fuzz target from the seeds beside this script, for
# at most RUNS inputs and SECONDS seconds, stopping at the first error
# (AddressSanitizer, UndefinedBehaviorSanitizer, a leak or a hang):
#   tools/scriptsurfacefuzz/run.sh FUZZER [RUNS [SECONDS]]   (default 1000000, 45 s)
# The CTest test scriptsurface_fuzz of the sanitizer build runs this. By hand,
# longer (half an hour here; the corpus stays in the run folder):
#   SANITIZE=1 scripts/build --target scriptsurfacefuzz -j4
#   tools/scriptsurfacefuzz/run.sh build-asan/tools/scriptsurfacefuzz/scriptsurfacefuzz 100000000 1800
# SCRIPTSURFACEFUZZ_LIST=1 prints the functions the target found at start.
# A crash leaves its input beside the fuzzer as crash-* (or leak-*, timeout-*).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fuzzer=${1:?fuzzer program}
runs=${2:-1000000}
seconds=${3:-45}
# Inputs a run once failed on, kept in found/ beside this script: libFuzzer
# runs every input of its folders before it mutates any, so they are replayed first.
kept=()
[ -d "$(dirname "$0")/found" ] && kept=("$(cd "$(dirname "$0")/found" && pwd)")
# Absolute: the target works in a folder of its own.
out=$(cd "$(dirname "$fuzzer")" && pwd)/scriptsurfacefuzz-run
rm -rf "$out" && mkdir -p "$out/corpus"
# The leak check at exit reads every committed page of the kit's arena, which
# costs real memory on some kernels: the RSS limit leaves room for the whole
# arena (1.9 GiB) beside the run; single allocations stay limited to 2 GiB.
exec "$fuzzer" -runs="$runs" -max_total_time="$seconds" -max_len=2048 -timeout=20 -seed=1 -rss_limit_mb=3072 -malloc_limit_mb=2048 \
  -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" "$here/seeds" "${kept[@]}"
