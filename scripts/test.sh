#!/usr/bin/env bash
# Builds the library and runs the whole test suite: a plain build, then the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, the threaded tests
# under ThreadSanitizer, then the fuzzers
# for a bounded time. Usage: scripts/test.sh [--quick]   (--quick: plain build only)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
fuzz_seconds=${QELZT_FUZZ_SECONDS:-60}

bash scripts/setup.sh

passed=0
count_passed() {  # adds the tests a ctest log says passed
  local n
  n=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$1" | tail -1)
  passed=$((passed + ${n:-0}))
}

run_suite() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 900) | tee "$dir/ctest.log"
  count_passed "$dir/ctest.log"
}

echo "== plain build and tests"
run_suite build
if [ "${1:-}" = "--quick" ]; then echo "tests: $passed passed, 0 failed"; exit 0; fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DQELZT_SANITIZE=ON -DQELZT_BENCH=OFF

echo "== ThreadSanitizer build and the tests of shared, locked state"
tsan_tests=(dirclient.runtime.hash_table_test dirclient.runtime.group_spin_test dirclient.runtime.gslupx_lock_test platform.os.slts_test platform.os.lpm_test dirclient.runtime.context_test security.pki.nzdk_keys_test security.context.nzos_threads_test)
cmake -S "$root" -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELZT_TSAN=ON -DQELZT_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target "${tsan_tests[@]}"
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j "$jobs" -R "^($(IFS='|'; echo "${tsan_tests[*]}"))\$") | tee build-tsan/ctest.log
count_passed build-tsan/ctest.log

if ls tests/fuzz/*_fuzz.cpp >/dev/null 2>&1; then
  echo "== fuzzers (${fuzz_seconds}s each)"
  CC=clang CXX=clang++ cmake -S "$root" -B build-fuzz -DQELZT_FUZZ=ON -DQELZT_TESTS=OFF -DQELZT_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs"
  pids=()
  for f in tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$f" .cpp)
    corpus=tests/fuzz/corpus/$name
    work=$(mktemp -d)
    [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    ( ./build-fuzz/tests/fuzz/"$name" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 "$work" \
        >"build-fuzz/$name.log" 2>&1 && echo "fuzz $name: clean" ) &
    pids+=($!)
  done
  failed=0
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
  if [ $failed -ne 0 ]; then
    tail -50 build-fuzz/*.log
    echo "a fuzzer found a fault"; exit 1
  fi
fi
echo "all suites passed"
echo "tests: $passed passed, 0 failed"
