#!/bin/bash
# Runs the fuzz target of what the program reads from the user's machine
# (registry file, locale variables and user-dirs.dirs, command line) from the
# seeds in seeds/, for at most RUNS inputs and SECONDS seconds, stopping at the
# first error (AddressSanitizer, UndefinedBehaviorSanitizer, a leak, a hang or
# a broken check):
#   tools/startupfuzz/run.sh FUZZER [RUNS [SECONDS]]   (default 200000, 10 s)
# The CTest test startup_fuzz of the sanitizer build runs this; by hand:
#   SANITIZE=1 scripts/build --target startupfuzz
#   tools/startupfuzz/run.sh build-asan/tools/startupfuzz/startupfuzz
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
out=$(cd "$(dirname "$fuzzer")" && pwd)/startupfuzz-run  # absolute: the target changes its folder
rm -rf "$out" && mkdir -p "$out/corpus"
# The scratch home on the memory file system where there is one: every
# registry write syncs its file, which on a busy disk is most of the run. It
# goes when the run ends, also when a crash left it behind.
scratch=$(mktemp -d "$([ -d /dev/shm ] && [ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/startupfuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
status=0
# The leak check at exit reads every committed page of the kit's arena, which
# costs real memory on some kernels: the RSS limit leaves room for the whole
# arena (1.9 GiB) beside the run; single allocations stay limited to 2 GiB.
TMPDIR=$scratch "$fuzzer" -runs="$runs" -max_len=4096 -max_total_time="$seconds" -timeout=20 -seed=1 -rss_limit_mb=3072 -malloc_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" "$here/seeds" "${kept[@]}" || status=$?
exit $status
