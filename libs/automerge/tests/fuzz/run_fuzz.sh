#!/usr/bin/env bash
# Builds the Automerge fuzz target with clang and libFuzzer (AddressSanitizer
# and UndefinedBehaviorSanitizer on) in a build folder of its own, then runs
# it for a bounded time on the seed corpus. A finding fails the run; its
# input is left in the build folder (crash-*, leak-*, timeout-*, oom-*).
# Usage: run_fuzz.sh <source root> <build folder> [seconds]
set -euo pipefail
source_root=$1
build=$2
seconds=${3:-30}
seeds="$source_root/libs/automerge/tests/fuzz/seeds"

sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link"
# A lower bound on operations per change keeps every input small in memory.
limits="-DTAVRIK_AUTOMERGE_MAX_CHANGE_OPS=65536"
# The desktop libraries compile in unity batches too: the sanitizers make
# each unit's header code costly.
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$source_root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_C_FLAGS="$sanitizers" -DCMAKE_CXX_FLAGS="$sanitizers $limits" \
    -DTAVRIK_FUZZ=ON -DTAVRIK_BUILD_BENCHMARKS=OFF -DTAVRIK_UNITY_DESKTOP=ON > "$build.configure.log" 2>&1 \
    || { cat "$build.configure.log"; exit 1; }
fi
cmake --build "$build" --target automerge_fuzz -j 2

corpus="$build/automerge-corpus"
mkdir -p "$corpus"
cd "$build"
"$build/libs/automerge/automerge_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 \
  -max_len=16384 -print_final_stats=1 "$corpus" "$seeds"
