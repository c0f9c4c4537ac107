#!/usr/bin/env bash
# Builds both programs, the tools and every test, then runs the tests.
#   tools/run_tests.sh             normal build in build/
#   tools/run_tests.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install_deps.sh

build=build
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCALPRV_TEST_HOOKS=ON)
if [[ "${1:-}" == "--sanitize" ]]; then
  build=build-asan
  flags=(-DCMAKE_BUILD_TYPE=Debug -DCALPRV_SANITIZE=ON -DCALPRV_BENCH=OFF -DCALPRV_TEST_HOOKS=ON)
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  # Sanitized programs run slower: the end-to-end tests wait longer.
  export CALPRV_TEST_TIMEOUT_SCALE=${CALPRV_TEST_TIMEOUT_SCALE:-3}
fi
jobs=$(nproc 2>/dev/null || echo 2)
# The build keeps every core busy. The tests mostly wait -- on the programs
# they drive, on their peers, on the door's own pauses and bounds -- so
# four run to a core (CALPRV_TEST_JOBS overrides).
test_jobs=${CALPRV_TEST_JOBS:-$((jobs * 4))}

cmake -S . -B "$build" "${flags[@]}"
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$test_jobs" --timeout 600
