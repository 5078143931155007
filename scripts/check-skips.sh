#!/usr/bin/env bash
# Fails when a ctest run skipped a test: scripts/check-skips.sh CTEST_OUTPUT LAST_TEST_LOG.
# ctest reports a skip code as "***Skipped" or "Not Run"; a GTEST_SKIP inside a test it counts
# as passed, so the tests' own output (Testing/Temporary/LastTest.log) is read for it too.
set -euo pipefail
skipped=$( (grep -E '\*\*\*Skipped|Not Run' "$1" || true
            grep -F '[  SKIPPED ]' "$2" || true) | sort -u)
if [ -n "$skipped" ]; then
  echo "skipped tests fail the run:" >&2
  echo "$skipped" >&2
  exit 1
fi
