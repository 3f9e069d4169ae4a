#!/usr/bin/env bash
# Runs one Windows program under Wine, headless, for ctest and the scripts:
#   windows-run.sh PREFIX DLLDIR... -- PROGRAM [ARGS...]
# PREFIX is the Wine prefix (made on first use); the DLL folders go on the
# program's search path.
set -euo pipefail
export WINEPREFIX=$1
shift
mkdir -p "$(dirname "$WINEPREFIX")"
path=
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  path+="Z:${1//\//\\};"
  shift
done
[ "${1:-}" = -- ] && shift
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPATH=$path
unset DISPLAY WAYLAND_DISPLAY

# Wine's server and its background programs outlive the program they were
# started for: start them away from the caller's output (ctest waits for its
# pipes to close), once, and let the server stay 10 s after its last client.
(
  flock 7
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i </dev/null >/dev/null 2>&1 7>&-
    wineserver -w 7>&-
  fi
  if wineserver -p10 </dev/null >/dev/null 2>&1 7>&-; then
    wine cmd /c exit 0 </dev/null >/dev/null 2>&1 7>&- || true
  fi
) 7>"$WINEPREFIX.lock"
exec wine "$@"
