#!/usr/bin/env bash
# Runs the stress page in the test browser many times, several runs side by side, each with its
# own key store, data folders and X server (Xvfb). A run that crashes leaves a core dump, which gdb
# reads in batch mode: the backtrace of every thread is printed and the run's folder is kept.
#
#   stress.sh --host BROWSER_HOST --cspadmin CSPADMIN --plugin-dir DIR --out DIR
#             [--runs N] [--jobs J] [--workers W] [--chain C] [--destroy] [--reloads R]
#             [--timeout-ms MS] [--gdb]
#
# --gdb runs each page under gdb instead of waiting for a core (for hosts whose kernel hands
# core dumps to a program rather than writing a file). Exits 0 when every run passed; the folders
# of failed runs stay under --out.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runs=20 jobs=4 workers=32 chain=0 destroy=false reloads=0 timeout_ms=60000 under_gdb=0
host= cspadmin= plugin_dir= out=
while [ $# -gt 0 ]; do
  case "$1" in
    --host) host=$2; shift ;;
    --cspadmin) cspadmin=$2; shift ;;
    --plugin-dir) plugin_dir=$2; shift ;;
    --out) out=$2; shift ;;
    --runs) runs=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --workers) workers=$2; shift ;;
    --chain) chain=$2; shift ;;
    --destroy) destroy=true ;;
    --reloads) reloads=$2; shift ;;
    --timeout-ms) timeout_ms=$2; shift ;;
    --gdb) under_gdb=1 ;;
    *) echo "stress.sh: unknown argument $1" >&2; exit 64 ;;
  esac
  shift
done
if [ -z "$host" ] || [ -z "$cspadmin" ] || [ -z "$plugin_dir" ] || [ -z "$out" ]; then
  echo "usage: stress.sh --host H --cspadmin C --plugin-dir D --out DIR [options]" >&2
  exit 64
fi
host=$(realpath "$host") cspadmin=$(realpath "$cspadmin") plugin_dir=$(realpath "$plugin_dir")
rm -rf "$out"
mkdir -p "$out"
out=$(realpath "$out")

# The containers once; every run gets a copy.
bash "$here/../page_env.sh" setup "$out/template" "$cspadmin"
for f in "$here/stress.html" "$here/../pages/tovu.js" "$here/../../kit/pages/harness.js"; do cp "$f" "$out/template/"; done
printf 'var stress = {workers: %d, chain: %d, destroy: %s, reloads: %d};\n' \
  "$workers" "$chain" "$destroy" "$reloads" > "$out/template/stress-config.js"

# One run; prints one summary line and, for a crash, the backtraces.
run_one() {
  local n=$1 dir="$out/run-$1" rc=0 xpid display
  cp -r "$out/template" "$dir"
  # An X server of the run's own, stopped by its process id when the run is over.
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$dir/display" >/dev/null 2>&1 &
  xpid=$!
  for _ in $(seq 200); do [ -s "$dir/display" ] && break; sleep 0.05; done
  display=":$(head -n1 "$dir/display")"
  (
    cd "$dir"
    ulimit -c unlimited 2>/dev/null || true
    export DISPLAY=$display QT_QPA_PLATFORM=xcb QTWEBKIT_PLUGIN_PATH=$plugin_dir
    export GOSTCSP_STORE=$dir/store APPDATA=$dir/appdata XDG_RUNTIME_DIR=$dir/run
    if [ "$under_gdb" = 1 ]; then
      gdb -q -batch -ex 'set pagination off' -ex run -ex 'info threads' -ex 'thread apply all bt' \
          -ex 'quit $_exitcode' --args "$host" --isolate --timeout-ms "$timeout_ms" "$dir/stress.html" \
          >"$dir/output" 2>&1
    else
      "$host" --isolate --timeout-ms "$timeout_ms" "$dir/stress.html" >"$dir/output" 2>&1
    fi
  ) || rc=$?
  kill "$xpid" 2>/dev/null || true
  wait "$xpid" 2>/dev/null || true
  local cores=("$dir"/core*)
  if [ -e "${cores[0]}" ]; then
    echo "run $n: CRASH (exit $rc), core ${cores[0]}"
    gdb -q -batch -ex 'set pagination off' -ex 'info threads' -ex 'thread apply all bt' "$host" "${cores[0]}" \
      > "$dir/backtrace" 2>&1 || true
    cat "$dir/backtrace"
    echo "--- the run's output:"; tail -n 20 "$dir/output"
  elif [ $rc -ne 0 ]; then
    echo "run $n: FAILED (exit $rc)"
    [ $rc -gt 128 ] && echo "    killed by signal $((rc - 128)), no core file (core_pattern: $(cat /proc/sys/kernel/core_pattern))"
    grep -E 'FAIL|TIMEOUT|signal|Segmentation' "$dir/output" | head -n 20 || true
    tail -n 40 "$dir/output"
  else
    echo "run $n: ok"
    rm -rf "$dir"
  fi
}

pids=() failed=0
for ((n = 1; n <= runs; n++)); do
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || true
    pids=("${pids[@]:1}")
  fi
  run_one "$n" > "$out/result.$n" &
  pids+=($!)
done
wait "${pids[@]}" || true
for ((n = 1; n <= runs; n++)); do
  cat "$out/result.$n"
  grep -q ': ok$' "$out/result.$n" || failed=$((failed + 1))
done
echo "stress: $runs runs of $workers workers (chain $chain, destroy $destroy, reloads $reloads): $failed failed"
[ $failed -eq 0 ] || exit 1
rm -rf "$out"
