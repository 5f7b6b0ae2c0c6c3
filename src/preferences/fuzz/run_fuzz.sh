#!/usr/bin/env bash
# Builds the fuzz targets of the files a start reads with clang and libFuzzer
# (AddressSanitizer and UndefinedBehaviorSanitizer on) in the build folder
# the fuzz tests share (tools/configure-fuzz), runs each once on the inputs that used to crash a start (an
# unterminated string of 100,000 bytes, a member nested 52,000 deep followed
# by another key), then fuzzes each for a bounded time from the seeds. A
# finding fails the run; its input is left in the build folder (crash-*,
# leak-*, timeout-*, oom-*). TAVRIK_FUZZ_STEP=build only builds the targets,
# TAVRIK_FUZZ_STEP=run only runs them (CTest builds every fuzz test's targets
# first, once).
# Usage: run_fuzz.sh <source root> <build folder> [seconds per target]
set -euo pipefail
source_root=$1
build=$2
seconds=${3:-15}
seeds="$source_root/src/preferences/fuzz/seeds"

targets=(
  src/preferences/preferences_fuzz
  src/workspace/task_board/model/task_board_fuzz
  src/workspace/feature_intro/model/feature_intros_fuzz
  src/workspace/sync/sync_config_fuzz
  src/workspace/sync/sync_session_fuzz
  src/workspace/onboarding/onboarding_progress_fuzz
  src/workspace/desktop_state/desktop_state_fuzz
  src/update/update_manifest_fuzz
  libs/sync/replica_state_fuzz
)

step=${TAVRIK_FUZZ_STEP:-}
if [[ "$step" != run ]]; then
  "$source_root/tools/configure-fuzz" "$build"
  cmake --build "$build" --target "${targets[@]##*/}" -j 2
fi
[[ "$step" != build ]] || exit 0

crashers="$build/crashers"
mkdir -p "$crashers"
python3 - "$crashers" <<'PY'
import sys
folder = sys.argv[1]
open(folder + "/unterminated-string", "w").write('{"' + "x" * 100000)
depth = 52000
open(folder + "/deep-member", "w").write('{"m":' * depth + "{}" + "}" * (depth - 1) + ',"k":1}')
open(folder + "/deep-email", "w").write('{"server":"s","email":' + '{"e":' * depth + "{}" + "}" * depth + ',"user_id":"u"}')
PY

cd "$build"
export ASAN_OPTIONS=detect_leaks=1
# The targets write their files under the temporary folder, one per process
# and never removed (libFuzzer ends them by exit): give them one of ours.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/state-files-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"
for target in "${targets[@]}"; do
  name=${target##*/}
  echo "== $name"
  "$build/$target" -rss_limit_mb=2048 -timeout=30 "$crashers"/*
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  "$build/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 -max_len=16384 \
    -print_final_stats=1 "$corpus" "$seeds"
done
