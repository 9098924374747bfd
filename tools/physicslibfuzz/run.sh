#!/bin/bash
# Runs the physics and fpsLib fuzz target from the seeds beside this script,
# for at most RUNS inputs and SECONDS seconds, stopping at the first error
# (AddressSanitizer, UndefinedBehaviorSanitizer, a leak or a hang):
#   tools/physicslibfuzz/run.sh FUZZER [RUNS [SECONDS]]   (default 200000, 30 s)
# The CTest test physicslib_fuzz of the sanitizer build runs this; by hand:
#   SANITIZE=1 scripts/build --target physicslibfuzz
#   tools/physicslibfuzz/run.sh build-asan/tools/physicslibfuzz/physicslibfuzz
# A crash leaves its input beside the fuzzer as crash-* (or leak-*, timeout-*).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fuzzer=${1:?fuzzer program}
runs=${2:-200000}
seconds=${3:-30}
# Absolute: the target works in a folder of its own.
out=$(cd "$(dirname "$fuzzer")" && pwd)/physicslibfuzz-run
rm -rf "$out" && mkdir -p "$out/corpus"
exec "$fuzzer" -runs="$runs" -max_total_time="$seconds" -max_len=1024 -timeout=20 -seed=1 \
  -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" "$here/seeds"
