#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. The interface tests need an X
# display: without one they run on a virtual display (Xvfb).
# Usage: scripts/test.sh [--sanitize | --clang | --thread]
#   --sanitize  Debug build with AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/)
#   --clang     the same build and tests with clang 14 (build-clang/), warnings as errors
#   --thread    ThreadSanitizer build (build-thread/) of the tests of what runs on more than one thread
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"

case "${1:-}" in
  --sanitize)
    export BUILD_DIR=${BUILD_DIR:-$here/build-sanitize}
    export BUILD_TYPE=Debug
    "$here/scripts/build.sh" -DVALTEMO_SANITIZE=ON -DVALTEMO_BUILD_BENCH=OFF
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    ;;
  --clang)
    export BUILD_DIR=${BUILD_DIR:-$here/build-clang}
    export CC=clang-14 CXX=clang++-14
    "$here/scripts/build.sh" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
      -DCMAKE_CXX_FLAGS=-Werror
    ;;
  --thread)
    export BUILD_DIR=${BUILD_DIR:-$here/build-thread}
    cmake -S "$here" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVALTEMO_SANITIZE_THREAD=ON \
      -DVALTEMO_BUILD_BENCH=OFF >/dev/null
    cmake --build "$BUILD_DIR" -j"$(nproc)" --target core_tests update_tests
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
    ;;
  "")
    export BUILD_DIR=${BUILD_DIR:-$here/build}
    "$here/scripts/build.sh"
    ;;
  *)
    echo "usage: scripts/test.sh [--sanitize | --clang | --thread]" >&2
    exit 2
    ;;
esac

run_ctest() { ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)"; }
if [ "${1:-}" = "--thread" ]; then
  # Only what runs on more than one thread: the manifest reader, a backup's text written in
  # parts, the restore's file reading and row reader, the ledger view's full read and the
  # HTTPS tests.
  run_ctest() {
    "$BUILD_DIR/tests/core_tests" --gtest_filter='Update*:BackupRows.*:Backup.*:BackupFiles.*:ViewVsRules.AReadOnThreads*:ViewFreshness.*' &&
      "$BUILD_DIR/tests/update_tests"
  }
fi

if [ -z "${DISPLAY:-}" ]; then
  # 96 dpi gives Tk the scaling of a Windows desktop at 100 %.
  xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" bash -c "$(declare -f run_ctest); BUILD_DIR='$BUILD_DIR' run_ctest"
else
  run_ctest
fi
