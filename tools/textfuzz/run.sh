#!/bin/bash
# Runs the Text resource fuzz target for at most RUNS inputs and SECONDS
# seconds from a few written seeds, stopping at the first error:
#   tools/textfuzz/run.sh FUZZER [RUNS [SECONDS]]   (default 20000, 30 s)
# The CTest test text_fuzz of the sanitizer build runs this; by hand:
#   SANITIZE=1 scripts/build --target textfuzz
#   tools/textfuzz/run.sh build-asan/tools/textfuzz/textfuzz
# A crash leaves its input beside the fuzzer as crash-* (or leak-*, timeout-*).
set -euo pipefail
fuzzer=$(realpath "${1:?fuzzer program}")
runs=${2:-20000}
seconds=${3:-30}
# Inputs a run once failed on, kept in found/ beside this script: libFuzzer
# runs every input of its folders before it mutates any, so they are replayed first.
kept=()
[ -d "$(dirname "$0")/found" ] && kept=("$(cd "$(dirname "$0")/found" && pwd)")
out=$(dirname "$fuzzer")/textfuzz-run
rm -rf "$out" && mkdir -p "$out/seeds" "$out/corpus"
# {entries, value}, per entry {header (2 bytes), stored bytes, the bytes}.
printf '\x02\x0c\x0a\x00\x0aGot [[%%s]]\x02\x80\x02O\x00' >"$out/seeds/two"
printf '\x01\xf3\x40\x00\x02ab' >"$out/seeds/short"
# The leak check at exit reads every committed page of the kit's arena, which
# costs real memory on some kernels: the RSS limit leaves room for the whole
# arena (1.9 GiB) beside the run; single allocations stay limited to 2 GiB.
exec "$fuzzer" -runs="$runs" -max_total_time="$seconds" -max_len=256 -timeout=20 -seed=1 -rss_limit_mb=3072 -malloc_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" "$out/seeds" "${kept[@]}"
