#!/bin/bash
# Runs the sound resource fuzz target for at most RUNS inputs and SECONDS
# seconds from a few written seeds, stopping at the first error
# (AddressSanitizer, UndefinedBehaviorSanitizer, a leak or a hang):
#   tools/soundfuzz/run.sh FUZZER [RUNS [SECONDS]]   (default 20000, 30 s)
# The CTest test sound_fuzz of the sanitizer build runs this; by hand:
#   SANITIZE=1 scripts/build --target soundfuzz
#   tools/soundfuzz/run.sh build-asan/tools/soundfuzz/soundfuzz
# A crash leaves its input beside the fuzzer as crash-* (or leak-*, timeout-*).
set -euo pipefail
# Absolute: the target works in a scratch folder of its own.
fuzzer=$(realpath "${1:?fuzzer program}")
runs=${2:-20000}
seconds=${3:-30}
# Inputs a run once failed on, kept in found/ beside this script: libFuzzer
# runs every input of its folders before it mutates any, so they are replayed first.
kept=()
[ -d "$(dirname "$0")/found" ] && kept=("$(cd "$(dirname "$0")/found" && pwd)")
out=$(dirname "$fuzzer")/soundfuzz-run
rm -rf "$out" && mkdir -p "$out/seeds" "$out/corpus"
# {sounds, effects}, per sound {channels, frames (2 bytes), stream delta, flags
# (2 bytes)}, per effect {bits, last picked, count, variants, per variant
# {sound, volume min, volume max}}.
printf '\x02\x02\x02\xe8\x03\x00\x00\x00\x01\x10\x00\x00\x10\x00\x03\x00\x00\x00\x01\x00\x00\x02\x00\x03\x03\x00\x40\x80\x01\x40\x80\x00\x40\x80' >"$out/seeds/bank"
printf '\x01\x01\x01\x0a\x00\xff\x00\x00\x02\x00\x07\x02\x00\x10\x20\x05\x00\x00' >"$out/seeds/short"
# Bit 5 of an effect's bits puts its array in the part loaded later.
printf '\x01\x01\x01\x10\x00\x00\x00\x00\x30\x00\x00\x02\x00\x40\x80\x00\x40\x80' >"$out/seeds/streamed"
# Bits 6-7 put the array that many bytes into its block: 2 and 3 bytes here,
# one in each part.
printf '\x01\x01\x01\x10\x00\x00\x00\x00\x90\x00\x00\x02\x00\x40\x80\x00\x40\x80' >"$out/seeds/skewed"
printf '\x01\x01\x01\x10\x00\x00\x00\x00\xf0\x00\x00\x02\x00\x40\x80\x00\x40\x80' >"$out/seeds/skewed_streamed"
# The leak check at exit reads every committed page of the kit's arena, which
# costs real memory on some kernels: the RSS limit leaves room for the whole
# arena (1.9 GiB) beside the run; single allocations stay limited to 2 GiB.
exec "$fuzzer" -runs="$runs" -max_total_time="$seconds" -max_len=256 -timeout=20 -seed=1 -rss_limit_mb=3072 -malloc_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" "$out/seeds" "${kept[@]}"
