#!/usr/bin/env bash
# Configures and builds one configuration: scripts/build.sh release|asan|windows
# (windows: both DLLs and their tests cross-compiled with mingw-w64, the CMake preset "windows")
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-release}
case "$config" in
  windows)
    cmake --preset windows
    exec cmake --build --preset windows ;;
  release) options=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan) options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_SANITIZE=ON) ;;
  *) echo "usage: scripts/build.sh release|asan|windows" >&2; exit 2 ;;
esac
cmake -S . -B "build/$config" "${options[@]}"
cmake --build "build/$config" -j"$(nproc)"
