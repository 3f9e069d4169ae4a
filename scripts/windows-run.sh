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

# Wine 8 now and then dies of SIGSEGV itself while it tears down a program
# that has finished (about 1 run in 100 here under load, the program's output
# complete). Such a run is repeated, at most twice, and said so; a crash of
# the Windows program itself ends with its exception code, not a signal, and
# is not repeated. The output of the last run only is passed on.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
  status=0
  wine "$@" >"$out" 2>"$err" || status=$?
  [ "$status" -lt 128 ] && break
  echo "windows-run: wine died of signal $((status - 128)) running $1; running it again" >&2
done
cat "$out"
cat "$err" >&2
exit "$status"
