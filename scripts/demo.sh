#!/usr/bin/env bash
# The demo run: corvalin-poll reads the demo variables from the built-in
# simulator for about ten seconds. Two seconds in it writes a float setpoint,
# an int16 and an int32; the refreshes after that show the new values read
# back, and a one-shot read at five seconds fetches the int32 again.
# A table on a terminal, plain lines otherwise. Extra arguments go to corvalin-poll.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD:-build}"
case "$build" in
  /*) ;;
  *) build="$root/$build" ;;
esac
poll="$build/bin/corvalin-poll"
if [[ ! -x "$poll" ]]; then
  echo "demo: $poll not found; build first (make build)" >&2
  exit 1
fi

echo "demo: polling examples/demo-vars.json from the simulator for 10 s;" \
     "at 2 s writing setpoint=42.5, speed=1234, total=100000; at 5 s reading total once"
exec "$poll" "$root/examples/demo-vars.json" \
  --duration 10 \
  --write-at 2 --write setpoint=42.5 --write speed=1234 --write total=100000 \
  --once-at 5 --once total \
  --sim-args "--pace-baud 9600" \
  "$@"
