#!/usr/bin/env bash
# Builds the module and its tests with ThreadSanitizer and, separately, with
# AddressSanitizer (and UndefinedBehaviorSanitizer) into build-tsan/ and
# build-asan/, and runs the tests of each. Not part of CI: each build is a
# full build of its own.
#
#   scripts/sanitize.sh [tsan|asan|all] [ctest arguments...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
which=${1:-all}
[ $# -gt 0 ] && shift
jobs=${ZRF_JOBS:-8}

build_and_test() {
  local name=$1 flags=$2
  shift 2
  local dir="$top/build-$name"
  "$top/scripts/setup.sh"
  cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZRF_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs" "$@")
}

status=0
if [ "$which" = tsan ] || [ "$which" = all ]; then
  echo "== ThreadSanitizer"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$top/scripts/tsan.supp ${TSAN_OPTIONS:-}" \
    build_and_test tsan "-fsanitize=thread -fno-omit-frame-pointer -g" "$@" || status=1
fi
if [ "$which" = asan ] || [ "$which" = all ]; then
  echo "== AddressSanitizer"
  # Freed memory is overwritten, so that a use after free inside a library
  # not built with the sanitizer (Qt's sockets) crashes instead of reading
  # what was there. UndefinedBehaviorSanitizer needs a free descriptor to
  # check an object's type: while a test has used up the descriptors of a
  # process (ipc.tst_ipcstaying), it reports live objects there as having an
  # invalid vptr, with "<memory cannot be printed>".
  ASAN_OPTIONS="detect_leaks=1 abort_on_error=1 max_free_fill_size=65536 free_fill_byte=190 ${ASAN_OPTIONS:-}" \
  UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}" \
    build_and_test asan "-fsanitize=address,undefined -fno-omit-frame-pointer -g" "$@" || status=1
fi
exit $status
