#!/bin/bash
# Runs the FRES format fuzz target from seeds the overlay writer makes out of
# tools/overlayfuzz/seeds/*.txt and the game's own overlays (when the build
# made its content), for at most RUNS inputs and SECONDS seconds,
# stopping at the first error (AddressSanitizer, UndefinedBehaviorSanitizer,
# a leak or a hang):
#   tools/overlayfuzz/run.sh FUZZER OVERLAYWRITER [RUNS [SECONDS]]   (default 500000, 60 s)
# The CTest test overlay_fuzz of the sanitizer build runs this; by hand:
#   SANITIZE=1 scripts/build --target overlayfuzz --target overlaywriter_command
#   tools/overlayfuzz/run.sh build-asan/tools/overlayfuzz/overlayfuzz build-asan/tools/overlaywriter/overlaywriter
# A crash leaves its input beside the fuzzer as crash-* (or leak-*, timeout-*).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fuzzer=${1:?fuzzer program}
writer=${2:?overlay writer program}
runs=${3:-500000}
seconds=${4:-60}
# Inputs a run once failed on, kept in found/ beside this script: libFuzzer
# runs every input of its folders before it mutates any, so they are replayed first.
kept=()
[ -d "$(dirname "$0")/found" ] && kept=("$(cd "$(dirname "$0")/found" && pwd)")
out=$(dirname "$fuzzer")/overlayfuzz-run
rm -rf "$out" && mkdir -p "$out/seeds" "$out/corpus"
for d in "$here"/seeds/*.txt; do
  name=$(basename "$d" .txt)
  "$writer" "$d" "$out/seeds/$name"
  # Only the header files are the target's input.
  rm -f "$out/seeds/$name".ovs "$out/seeds/$name"[0-9][0-9].ovs "$out/seeds/$name.ovl.debug"
done
# The game's own overlay headers, where the build made its content.
for f in $(find "$(dirname "$fuzzer")/../../data" -name '*.ovl' 2>/dev/null); do
  cp "$f" "$out/seeds/game-$(basename "$(dirname "$f")")-$(basename "$f")"
done
# The leak check at exit reads every committed page of the kit's arena, which
# costs real memory on some kernels: the RSS limit leaves room for the whole
# arena (1.9 GiB) beside the run; single allocations stay limited to 2 GiB.
exec "$fuzzer" -runs="$runs" -max_total_time="$seconds" -max_len=8192 -timeout=20 -seed=1 -rss_limit_mb=3072 -malloc_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" "$out/seeds" "${kept[@]}"
