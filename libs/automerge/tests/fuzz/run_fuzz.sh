#!/usr/bin/env bash
# Builds the Automerge fuzz target with clang and libFuzzer (AddressSanitizer
# and UndefinedBehaviorSanitizer on) in the build folder the fuzz tests share
# (tools/configure-fuzz), then runs it for a bounded time on the seed corpus.
# A finding fails the run; its input is left in the build folder (crash-*,
# leak-*, timeout-*, oom-*). TAVRIK_FUZZ_STEP=build only builds the target,
# TAVRIK_FUZZ_STEP=run only runs it (CTest builds every fuzz test's targets
# first, once).
# Usage: run_fuzz.sh <source root> <build folder> [seconds]
set -euo pipefail
source_root=$1
build=$2
seconds=${3:-30}
seeds="$source_root/libs/automerge/tests/fuzz/seeds"

step=${TAVRIK_FUZZ_STEP:-}
if [[ "$step" != run ]]; then
  "$source_root/tools/configure-fuzz" "$build"
  cmake --build "$build" --target automerge_fuzz -j 2
fi
[[ "$step" != build ]] || exit 0

corpus="$build/automerge-corpus"
mkdir -p "$corpus"
cd "$build"
"$build/libs/automerge/automerge_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 \
  -max_len=16384 -print_final_stats=1 "$corpus" "$seeds"
