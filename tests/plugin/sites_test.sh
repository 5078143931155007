#!/usr/bin/env bash
# Pages of two sites in QtWebKit: two web servers on 127.0.0.1 (two ports, two origins) serve the
# tests' pages; the list beside the plug-in's copy names the first origin only.
#
#   sites_test.sh WORKDIR TESTS_SOURCE BROWSER_HOST CSPADMIN MODULE
#
# Run under an X server (xvfb-run). Each case has its own folders (page_env.sh) and its plug-in
# log is checked after the page; a refused page must leave no signing-library log at all.
set -euo pipefail

work=$1 tests=$2 browser_host=$3 cspadmin=$4 module=$5
page_env=$tests/plugin/page_env.sh
expected=$tests/plugin/pages/sites
rm -rf "$work"
mkdir -p "$work"

servers=()
stop_servers() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${servers[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_servers EXIT

# A server of the tests' folder on a free port of 127.0.0.1; prints the port.
start_server() {
  local out=$work/server-$1.out
  # Made here: the background job opens its output only once it runs.
  : > "$out"
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$tests" > "$out" 2>&1 &
  servers+=($!)
  for _ in $(seq 100); do
    local port
    port=$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\).*/\1/p' "$out" || true)
    if [ -n "$port" ]; then
      echo "$port"
      return
    fi
    sleep 0.1
  done
  echo "the web server did not start:" >&2
  cat "$out" >&2
  exit 1
}
# Started here, not in $(...): the servers must be this shell's children to be stopped.
start_server a > "$work/port-a"
start_server b > "$work/port-b"
listed=http://127.0.0.1:$(cat "$work/port-a")
other=http://127.0.0.1:$(cat "$work/port-b")
pages=plugin/pages/sites

failed=0
# run_case NAME PAGE EXPECTED-LOG ORIGIN-IN-LOG ALLOWED-SITE...
run_case() {
  local name=$1 page=$2 log=$3 origin=$4
  shift 4
  local dir=$work/$name
  echo "=== $name: $page"
  bash "$page_env" setup "$dir" "$cspadmin" "$module" "$@"
  sed "s|@ORIGIN@|$origin|" "$expected/$log" > "$work/$name.log"
  local status=0
  GOSTCSP_STORE=$dir/store APPDATA=$dir/appdata XDG_RUNTIME_DIR=$dir/run QTWEBKIT_PLUGIN_PATH=$dir/plugin \
    QT_QPA_PLATFORM=xcb "$browser_host" --isolate --timeout-ms 30000 "$page" > "$dir.out" 2>&1 || status=$?
  grep -E '^(PASS|FAIL|TIMEOUT|console|page)' "$dir.out" || true
  if [ $status -ne 0 ]; then
    echo "FAILED: $name: browser_host exit $status" >&2
    failed=1
  fi
  if [ "$log" = refused.log ] && compgen -G "$dir/appdata/vesk/liborvex_*" > /dev/null; then
    echo "FAILED: $name: the signing library was called on a refused page" >&2
    failed=1
  fi
  bash "$page_env" check "$dir" "$work/$name.log" || { echo "FAILED: $name: the plug-in log" >&2; failed=1; }
}

run_case listed "$listed/$pages/listed.html" listed.log - "$listed"
run_case unlisted "$other/$pages/refused.html?listed=$listed" refused.log "$other" "$listed"
# The frame that holds the plug-in is judged, not the page around it.
run_case unlisted-frame-in-listed-page "$listed/$pages/frame.html?frame=$other/$pages/refused.html" \
  refused.log "$other" "$listed"
run_case listed-frame-in-unlisted-page "$other/$pages/frame.html?frame=$listed/$pages/listed.html" \
  listed.log - "$listed"
run_case unlisted-file "file://$tests/$pages/refused.html" refused.log "file://" "$listed"
# A list that names another port of the same host.
run_case other-port "$listed/$pages/refused.html" refused.log "$listed" "$other"

exit $failed
