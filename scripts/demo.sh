#!/usr/bin/env bash
# Installs what is missing, builds the Release configuration and runs the demo: a page in the
# test browser (QtWebKit) signs a sample document through the plug-in npTovu with a demo key
# container and verifies the signatures. A window shows it where there is a display ($DISPLAY);
# otherwise it runs headless under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
bash scripts/build.sh release >/dev/null
build=build/release
umask 077

# A private demo store, application-data and runtime folder; the container is made once.
demo=$build/demo
name=vesk-demo
container="\\\\.\\HDIMAGE\\$name"
mkdir -p "$demo/store" "$demo/appdata" "$demo/run"
export GOSTCSP_STORE="$PWD/$demo/store" APPDATA="$PWD/$demo/appdata" XDG_RUNTIME_DIR="$PWD/$demo/run"
if [ ! -s "$demo/pin" ] || ! "$build/compat/keystore/cspadmin" list 2>/dev/null | grep -qF "$name"; then
  "$build/compat/keystore/cspadmin" delete "$container" >/dev/null 2>&1 || true
  # A PIN of its own for this demo store, handed over on standard input.
  pin=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
  printf '%s\n' "$pin" > "$demo/pin"
  printf '%s\n' "$pin" | "$build/compat/keystore/cspadmin" create "$container" --subject "CN=VESK Demo Signer" --pin - >/dev/null
  echo "made the demo container $container in $demo/store"
fi
pin=$(cat "$demo/pin")

if [ -n "${DISPLAY:-}" ]; then
  hold=5000
  run=()
else
  hold=0
  run=(xvfb-run -a -s "-screen 0 1024x768x24")
fi
sed -e "s|@NAME@|$name|" -e "s|@PIN@|$pin|" -e "s|@HOLD_MS@|$hold|" \
  scripts/demo/sign-document.html > "$demo/sign-document.html"

echo "signing a sample document in the browser${DISPLAY:+ (window on $DISPLAY)}..."
status=0
QTWEBKIT_PLUGIN_PATH="$PWD/$build/plugin/browser" QT_QPA_PLATFORM=xcb \
  "${run[@]}" "$build/tests/browser/browser_host" --isolate --timeout-ms 60000 "$demo/sign-document.html" \
  > "$demo/browser.out" 2>&1 || status=$?
# The page's lines; the signing library's echo of its own log stays in its log file.
sed -n -e 's/^page: /  /p' "$demo/browser.out"
if [ $status -ne 0 ]; then
  grep -E '^(FAIL|TIMEOUT|console)' "$demo/browser.out" >&2 || true
  echo "the demo failed (browser_host exit $status); the whole output is in $demo/browser.out" >&2
  exit 1
fi
echo "logs: $demo/appdata/vesk (plug-in: tovu_*.log, signing library: liborvex_*.log)"
