#!/usr/bin/env bash
# Runs one Windows program under Wine, headless, for ctest and the scripts:
#   windows-run.sh PREFIX DLLDIR... -- PROGRAM [ARGS...]
# PREFIX is the Wine prefix (made on first use); the DLL folders go on the
# program's search path.
set -euo pipefail
export WINEPREFIX=$1
shift
path=
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  path+="Z:${1//\//\\};"
  shift
done
[ "${1:-}" = -- ] && shift
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPATH=$path
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 7
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i >/dev/null 2>&1
      wineserver -w
    fi
  ) 7>"$WINEPREFIX.lock"
fi
exec wine "$@"
