#!/usr/bin/env bash
# Installs what is missing, builds the Release configuration and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
bash scripts/build.sh release >/dev/null
build=build/release
# What stands so far: the signing library with its version block and its daily log.
WIN32_ANSI_CODEPAGE=65001 "$build/compat/win32/verinfo" "$build/signing/libOrvexNoGui.so"
