#!/usr/bin/env bash
# scripts/check-skips.sh against ctest outputs: a run with a skip code, a GTEST_SKIP that ctest
# counted as passed, and a clean run.
set -euo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '1/2 Test #1: a ....   Passed    0.01 sec\n' >"$work/clean.out"
printf '[ RUN      ] A.B\n[       OK ] A.B (0 ms)\n' >"$work/clean.log"
printf '2/2 Test #2: pcsc.x ....***Skipped   0.01 sec\n' >"$work/code.out"
printf '[ RUN      ] R.S\n[  SKIPPED ] R.S (0 ms)\n' >"$work/gtest.log"
fails=0
expect() {  # expect STATUS OUT LOG
  local got=0
  bash "$check" "$work/$2" "$work/$3" 2>/dev/null || got=1
  if [ "$got" != "$1" ]; then echo "check-skips $2 $3: exit $got, expected $1"; fails=1; fi
}
expect 0 clean.out clean.log
expect 1 code.out clean.log
expect 1 clean.out gtest.log
exit $fails
