#!/usr/bin/env bash
# Installs what is missing, builds every program and test under
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh

# Includes run only downward; a wrong one fails the run before the build.
scripts/check-layers.sh

# JOBS sets the parallel build and test jobs (all cores by default).
jobs=${JOBS:-$(nproc)}
# Cache entries keyed by paths relative to the checkout, so that every
# checkout and worktree of the project shares them; with debug information
# the cache would also key on the working folder, unless told not to (the
# objects then name the folder of the checkout that first built them).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# The long forms (VORKEL_LONG_TESTS=1) sweep for hours: a day's limit then.
test_timeout=300 default_timeout=600
if [[ ${VORKEL_LONG_TESTS:-0} == 1 ]]; then test_timeout=86400 default_timeout=86400; fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORKEL_SANITIZE=ON -DVORKEL_TEST_TIMEOUT=$test_timeout >/dev/null
cmake --build build -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
status=0
ctest --test-dir build -j "$jobs" --output-on-failure --timeout "$default_timeout" || status=$?

# The synchronisation tests once more under ThreadSanitizer.
if grep -rqs 'VORKEL_TSAN_TESTS' tests/CMakeLists.txt; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORKEL_TSAN=ON -DVORKEL_UI=OFF >/dev/null
  cmake --build build-tsan -j "$jobs" --target tsan_tests
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -L tsan -j "$jobs" --output-on-failure || status=$?
fi
# With VORKEL_CLANG=1, everything once more built with clang (no sanitizers).
if [[ ${VORKEL_CLANG:-0} == 1 ]]; then
  CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORKEL_TEST_TIMEOUT=$test_timeout >/dev/null
  cmake --build build-clang -j "$jobs"
  ctest --test-dir build-clang -j "$jobs" --output-on-failure --timeout "$default_timeout" || status=$?
fi
exit $status
