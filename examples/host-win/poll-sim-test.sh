#!/usr/bin/env bash
# Runs the example host under Wine against the simulator, through a COM port
# of the Wine prefix that points at the simulator's pseudo-terminal, and checks
# that it shows the value the simulator was started with.
#   poll-sim-test.sh HOST_EXE SIM_PROGRAM RUNNER PREFIX DLLDIR... --
set -euo pipefail
exe=$1 sim=$2
shift 2
prefix=$2   # the runner's first argument
[ -x "$sim" ] || { echo "poll-sim-test: no simulator at '$sim': build the Linux tree first (make build)" >&2; exit 1; }

tmp=$(mktemp -d)
sim_pid= com=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  [ -n "$com" ] && rm -f "$prefix/dosdevices/$com"
  rm -rf "$tmp"
}
trap cleanup EXIT

cat > "$tmp/init.json" <<'JSON'
{"values": [{"station": 1, "type": "int16", "address": "01A0", "value": 1234}]}
JSON
"$sim" --init "$tmp/init.json" --link "$tmp/line" > "$tmp/sim.out" 2> "$tmp/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
  grep -q 'serving on' "$tmp/sim.out" 2>/dev/null && break
  sleep 0.1
done
grep -q 'serving on' "$tmp/sim.out" || { cat "$tmp/sim.err" >&2; echo "poll-sim-test: the simulator did not start" >&2; exit 1; }

# The runner makes the prefix on first use; then take a COM number nobody holds.
"$@" cmd /c exit 0
for n in $(seq 20 250); do
  if ln -s "$tmp/line" "$prefix/dosdevices/com$n" 2>/dev/null; then com=com$n; break; fi
done
[ -n "$com" ] || { echo "poll-sim-test: no free COM port in $prefix" >&2; exit 1; }

"$@" "$exe" "${com^^}" 1 20 | tr -d '\r' | tee "$tmp/host.out"
grep -qx 'level 1234' "$tmp/host.out"
grep -q '^counter [0-9]' "$tmp/host.out"
grep -q 'host-win: 20 exchanges, 20 answered, 0 repeated, 0 failed' "$tmp/host.out"

# A station or an exchange count that is not a number in range is refused
# with the usage exit code and a message that names it.
for case in "x 20:station:x" "1 twenty:exchanges:twenty" "256 20:station:256" "1 0:exchanges:0" "1 20x:exchanges:20x"; do
  IFS=: read -r args what word <<< "$case"
  status=0
  # shellcheck disable=SC2086 # the case's two words
  "$@" "$exe" "${com^^}" $args > "$tmp/bad.out" 2> "$tmp/bad.err" || status=$?
  tr -d '\r' < "$tmp/bad.err" > "$tmp/bad.msg"
  { [ "$status" -eq 2 ] && grep -q "^host-win: the $what .* a number from .*, not '$word'\$" "$tmp/bad.msg" \
      && grep -q '^usage: host-win' "$tmp/bad.msg" && [ ! -s "$tmp/bad.out" ]; } \
    || { cat "$tmp/bad.msg" >&2; echo "poll-sim-test: host-win ${com^^} $args exited $status" >&2; exit 1; }
done
