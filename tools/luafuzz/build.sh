#!/bin/bash
# Builds the loader fuzz target in the sanitizer build (build-asan, clang with
# AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer) and runs it:
#   tools/luafuzz/build.sh [runs [seconds]]   (default 100000 inputs, 60 s)
# scripts/test runs it through CTest as lua_fuzz.
set -euo pipefail
cd "$(dirname "$0")/../.."
SANITIZE=1 bash scripts/build --target luafuzz
dir=${BUILD_DIR:-build-asan}
exec bash tools/luafuzz/run.sh "$dir/tools/luafuzz/luafuzz" "${1:-100000}" "${2:-60}"
