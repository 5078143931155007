#!/usr/bin/env bash
# Installs what is missing, builds the Release configuration and runs the demo: a page in the
# test browser (QtWebKit) uses the plug-in npTovu with a demo key container. Where there is a
# display ($DISPLAY) a window lets the person pick a container, type its PIN, sign a text and
# see the signature verified, until the window is closed; otherwise, headless under Xvfb, the
# page signs a sample document and verifies the signatures by itself. Either way a picture of
# the page is saved beside the logs.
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

# The demo's own copy of the plug-in, with the list of the sites that may use it: only the
# demo's page, a local file. Two folders below the build folder, where the copy finds the
# libraries it was built with.
mkdir -p "$demo/plugin"
cp -f "$build/plugin/browser/npTovu.so" "$demo/plugin/npTovu.so"
printf '# the demo page, a local file\nfile://\n' > "$demo/plugin/allowed-sites"
chmod 0644 "$demo/plugin/allowed-sites"

if [ -n "${DISPLAY:-}" ]; then
  interactive=true timeout=1800000 run=()
  # The person types the PIN: the page does not carry it.
  page_pin=
else
  interactive=false timeout=60000 run=(xvfb-run -a -s "-screen 0 1024x768x24")
  page_pin=$pin
fi
sed -e "s|@NAME@|$name|" -e "s|@PIN@|$page_pin|" -e "s|@INTERACTIVE@|$interactive|" \
  scripts/demo/sign-document.html > "$demo/sign-document.html"
picture=$demo/appdata/vesk/sign-document.png
rm -f "$picture"

if [ "$interactive" = true ]; then
  echo "the demo page is open in a window on $DISPLAY: pick the container, type its PIN (kept in $demo/pin),"
  echo "sign a text and see it verified; close the window to end the demo"
else
  echo "signing a sample document in the browser..."
fi
status=0
QTWEBKIT_PLUGIN_PATH="$PWD/$demo/plugin" QT_QPA_PLATFORM=xcb \
  "${run[@]}" "$build/tests/browser/browser_host" --isolate --timeout-ms "$timeout" --screenshot "$picture" \
  "$demo/sign-document.html" > "$demo/browser.out" 2>&1 || status=$?
# The page's lines; the signing library's echo of its own log stays in its log file.
sed -n -e 's/^page: /  /p' "$demo/browser.out"
[ -s "$picture" ] && echo "picture of the page: $picture"
if [ $status -ne 0 ]; then
  grep -E '^(FAIL|TIMEOUT|console)' "$demo/browser.out" >&2 || true
  echo "the demo failed (browser_host exit $status); the whole output is in $demo/browser.out" >&2
  exit 1
fi
echo "logs: $demo/appdata/vesk (plug-in: tovu_*.log, signing library: liborvex_*.log)"
