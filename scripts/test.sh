#!/usr/bin/env bash
# Installs what is missing, builds the Release and the sanitizer (ASan + UBSan) configurations
# and runs every test of both, then cross-builds the Windows DLLs (mingw-w64) and runs their
# tests under Wine. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
# CI's builds: warnings are errors.
export VESK_WERROR=ON
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for config in release asan; do
  echo "=== $config ==="
  bash scripts/build.sh "$config"
  ctest --preset "$config" -j"${JOBS:-$(nproc)}"
done
echo "=== windows ==="
bash scripts/build.sh windows
ctest --preset windows
