#!/usr/bin/env bash
# Configures and builds one configuration of CMakePresets.json: scripts/build.sh release|asan|tsan|fuzz|windows
# (windows: both DLLs and their tests cross-compiled with mingw-w64, run under Wine by ctest --preset windows)
# Warnings are errors when VESK_WERROR=ON or CI=true. JOBS sets the parallel jobs (default: all CPUs).
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-release}
case "$config" in
  release|asan|tsan|fuzz|windows) ;;
  *) echo "usage: scripts/build.sh release|asan|tsan|fuzz|windows" >&2; exit 2 ;;
esac
werror=${VESK_WERROR:-OFF}
[ "${CI:-}" = true ] && werror=ON
cmake --preset "$config" -DVESK_WERROR="$werror"
cmake --build --preset "$config" -j"${JOBS:-$(nproc)}"
