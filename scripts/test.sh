#!/usr/bin/env bash
# Installs what is missing, builds the Release and the sanitizer (ASan + UBSan) configurations
# and runs every test of both, the tests again under ThreadSanitizer, then cross-builds the
# Windows DLLs (mingw-w64) and runs their tests under Wine, and runs every fuzz target for a
# bounded time (FUZZ_SECONDS, default 25). Exits non-zero on any failure; in CI (CI=true) a
# skipped test fails the run too. JOBS caps the parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
# CI's builds: warnings are errors.
export VESK_WERROR=ON
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The tests of one preset; in CI any test that was skipped (a skip code, or GTEST_SKIP inside a
# test that ctest counts as passed) fails.
run_ctest() {
  local config=$1 dir=build/$1
  ctest --preset "$config" -j"${JOBS:-$(nproc)}" | tee "$dir/ctest-output.txt"
  if [ "${CI:-}" = true ]; then
    bash scripts/check-skips.sh "$dir/ctest-output.txt" "$dir/Testing/Temporary/LastTest.log"
  fi
}

for config in release asan; do
  echo "=== $config ==="
  bash scripts/build.sh "$config"
  run_ctest "$config"
done
# Under ThreadSanitizer the tests of the asan run (a browser refuses a sanitized npTovu): the
# whole run takes some 15 s, so the threaded tests need no list of their own.
echo "=== tsan ==="
bash scripts/build.sh tsan
run_ctest tsan
echo "=== windows ==="
bash scripts/build.sh windows
run_ctest windows
echo "=== fuzz ==="
bash scripts/fuzz.sh "${FUZZ_SECONDS:-25}"
