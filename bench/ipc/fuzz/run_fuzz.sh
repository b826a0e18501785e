#!/usr/bin/env bash
# Builds the IPC fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in a build folder of its own (build-fuzz/ in
# this checkout unless given), writes the seed corpus into a folder made for
# this run under the temporary folder and fuzzes for a bounded time.
#
#   bench/ipc/fuzz/run_fuzz.sh [seconds=60] [build folder=build-fuzz] [end point] [runs]
#
# The end point is service, host, framing, reply or connection (see
# ipc_fuzz.cpp; unset: service and host); with a number of runs the fuzzer
# stops after that many executions instead of after the time (seconds 0: no
# time limit). The build folder defaults to build-fuzz in the source tree.
#
# ZRF_FUZZ_ARGS adds libFuzzer options (for example -detect_leaks=0, which
# leaves the leak check to the end of the run: the service's deferred work
# makes every input look like one that may leak, and checking each costs
# more than the input; or -jobs=N -workers=N). ZRF_FUZZ_LOG_DIR sets where
# the module's log goes (a folder that does not exist: nowhere), $work/state
# unless set.
set -euo pipefail
top=$(cd "$(dirname "$0")/../../.." && pwd)
seconds=${1:-60}
# Absolute: the fuzzer runs from the folder made for the run.
build=$(realpath -m "${2:-$top/build-fuzz}")
export ZRF_FUZZ_ENDPOINT=${3:-}
runs=${4:--1}
san="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g -O1"
# ZRF_FUZZ_SKIP_BUILD=1 runs what the build folder holds (for runs side by
# side, which must not build at the same time).
if [ -z "${ZRF_FUZZ_SKIP_BUILD:-}" ]; then
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DZRF_BUILD_TESTS=OFF -DZRF_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" -j"${ZRF_FUZZ_BUILD_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}" --target ipc_fuzz ipc_fuzz_seeds
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/zrf-fuzz-XXXXXX")
mkdir -p "$work/corpus" "$work/runtime" "$work/state" "$work/config"
chmod 700 "$work/runtime"
"$build/bench/ipc_fuzz_seeds" "$work/corpus"
export XDG_RUNTIME_DIR="$work/runtime" XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config"
export ZRF_REGISTRY_DB="$work/config/registry.db" ZRF_LOG_DIR="${ZRF_FUZZ_LOG_DIR:-$work/state}"
# Leaks are reported at exit; the queued Qt work of the last input is not.
# Undefined behaviour stops the run as a crash does.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
cd "$work"
# shellcheck disable=SC2086
"$build/bench/ipc_fuzz" corpus -max_total_time="$seconds" -runs="$runs" -max_len=8192 -print_final_stats=1 \
  -artifact_prefix="$work/" ${ZRF_FUZZ_ARGS:-} 2>&1 | tee "$work/fuzz.log" | grep -E "^(#|stat::|==|SUMMARY|INFO: (Seed|Loaded|Running))" || true
echo "log, corpus and any crash files: $work"
