#!/usr/bin/env bash
# Runs a Windows program under Wine: headless, quiet, without Wine's .NET and HTML engines, in
# the prefix $WINEPREFIX (the Windows build's tests give theirs, under the build folder), with a
# time limit ($WINE_TIMEOUT seconds, default 120), in the locale $WINE_LOCALE when it is set (the
# locale gives Windows its ANSI code page; it need not exist on this machine).
#   wine-run.sh PROGRAM.exe [ARGUMENTS...]
set -euo pipefail
: "${WINEPREFIX:?wine-run.sh needs WINEPREFIX: a private prefix}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
exec env ${WINE_LOCALE:+LC_ALL="$WINE_LOCALE"} timeout --kill-after=10 "${WINE_TIMEOUT:-120}" wine "$@"
