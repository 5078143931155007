#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz: clang, ASan + UBSan) in build/fuzz and runs each for a bounded
# time from its corpus in the tree: scripts/fuzz.sh [seconds per target, default 25].
# Fails on any crash, leak, sanitizer report or timeout. New inputs go to a scratch folder.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-25}
werror=${VESK_WERROR:-OFF}
[ "${CI:-}" = true ] && werror=ON
cmake --preset fuzz -DVESK_WERROR="$werror" >/dev/null
mapfile -t lines <build/fuzz/fuzz-targets.txt
targets=()
for line in "${lines[@]}"; do targets+=("$(basename "${line%% *}")"); done
# The fuzz targets alone, not the whole fuzz configuration.
cmake --build --preset fuzz -j"${JOBS:-$(nproc)}" --target "${targets[@]}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for line in "${lines[@]}"; do
  program=${line%% *}
  corpus=${line#* }
  name=$(basename "$program")
  mkdir -p "$scratch/$name"
  echo "=== fuzz $name (${seconds}s) ==="
  if ! "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$scratch/$name/" "$scratch/$name" "$corpus" >"$scratch/$name.log" 2>&1; then
    tail -n 60 "$scratch/$name.log"
    failed+=("$name")
  else
    grep -E '^stat::number_of_executed_units' "$scratch/$name.log" || true
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets failed: ${failed[*]}" >&2
  exit 1
fi
