#!/usr/bin/env bash
# Gateways against one broker on this machine: N corvalin-poll processes, each
# polling its own simulator on its own pseudo-terminal (1,000 32-bit values
# that change every 100 ms and hold the time of their change), all publishing
# to one mosquitto on 127.0.0.1. Reports for each N: messages per second at
# the broker, the age of a value when it reaches a subscriber (from the
# device's change and from the gateway's read; median and p99), and CPU time
# per message of the gateways (their simulators left out) and of the broker.
#
#   bench/mqtt-scale.sh                  # 1, 8 and 32 gateways
# Environment:
#   BUILD             build directory (build)
#   MQTT_GATEWAYS     the gateway counts (1 8 32)
#   MQTT_VARIABLES    variables per gateway (1000)
#   MQTT_BAUD         the simulated line's speed, --pace-baud (115200; 0 = as fast as the pty goes)
#   MQTT_QOS          QoS of the gateways' publications (1)
#   MQTT_WARMUP, MQTT_WINDOW   seconds before and of the measurement (4, 8)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD:-build}
[[ $build = /* ]] || build="$root/$build"
bin="$build/bin"
counts=${MQTT_GATEWAYS:-1 8 32}
vars=${MQTT_VARIABLES:-1000}
baud=${MQTT_BAUD:-115200}
qos=${MQTT_QOS:-1}
warmup=${MQTT_WARMUP:-4}
window=${MQTT_WINDOW:-8}
broker=$(command -v mosquitto || echo /usr/sbin/mosquitto)
work=$(mktemp -d)
pids=()

cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# CPU ticks (user + system) of the processes given.
ticks() {
    local sum=0 p
    for p in "$@"; do
        [ -r "/proc/$p/stat" ] || continue
        sum=$((sum + $(awk '{print $14 + $15}' "/proc/$p/stat")))
    done
    echo "$sum"
}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The variables: VARS int32 values at D 1000, 1002, ...
python3 - "$vars" > "$work/vars.json" <<'PY'
import json, sys
n = int(sys.argv[1])
print(json.dumps({"variables": [{"name": "v%04d" % i, "type": "int32", "address": "%X" % (0x1000 + 2 * i)}
                                for i in range(n)]}))
PY

hz=$(getconf CLK_TCK)
echo "== MQTT gateways against one broker, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs," \
     "$vars variables per gateway, line ${baud} baud (0: unpaced), QoS $qos, ${window} s window"
echo "   load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%9s %12s %12s %14s %14s %14s %14s %14s %12s\n' gateways "broker in/s" "received/s" \
    "change ms p50" "change ms p99" "read ms p50" "read ms p99" "gw CPU us/msg" "broker us/msg"

for n in $counts; do
    port=$(free_port)
    cat > "$work/broker.conf" <<CONF
listener $port 127.0.0.1
allow_anonymous true
persistence false
sys_interval 1
max_queued_messages 100000
user $(id -un)
CONF
    "$broker" -c "$work/broker.conf" > "$work/broker.log" 2>&1 &
    bpid=$!
    pids=("$bpid")
    for _ in $(seq 50); do
        (echo > "/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
        sleep 0.1
    done

    gws=()
    for i in $(seq "$n"); do
        "$bin/corvalin-poll" "$work/vars.json" --plain --interval 3600000 \
            --mqtt "mqtt://127.0.0.1:$port" --mqtt-prefix "bench/g$i" --mqtt-every 0 --mqtt-qos "$qos" \
            --sim-args "--no-life --clock 1:1000:$vars --pace-baud $baud" > /dev/null 2> "$work/gw$i.err" &
        gws+=($!)
    done
    pids+=("${gws[@]}")
    sleep "$warmup"
    gw0=$(ticks "${gws[@]}")
    b0=$(ticks "$bpid")
    result=$("$bin/mqtt-listen" "$port" 'bench/+/+' "$window")
    gw1=$(ticks "${gws[@]}")
    b1=$(ticks "$bpid")

    for g in "${gws[@]}"; do kill "$g" 2>/dev/null || true; done
    for g in "${gws[@]}"; do wait "$g" 2>/dev/null || true; done
    kill "$bpid" 2>/dev/null || true
    wait "$bpid" 2>/dev/null || true
    pids=()

    python3 - "$n" "$result" "$((gw1 - gw0))" "$((b1 - b0))" "$hz" <<'PY'
import json, sys
n, r, gw, br, hz = int(sys.argv[1]), json.loads(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
# CPU over the window (the listener's window plus its 1.5 s lead-in).
msgs = max(1, r["received_per_s"] * (r["seconds"] + 1.5))
per = lambda t: t / hz * 1e6 / msgs
broker = "%12.0f" % r["broker_in_per_s"] if r["broker_in_per_s"] >= 0 else "%12s" % "n/a"
print("%9d %s %12.0f %14.1f %14.1f %14.1f %14.1f %14.1f %12.1f" % (
    n, broker, r["received_per_s"], r["change_ms_median"], r["change_ms_p99"],
    r["read_ms_median"], r["read_ms_p99"], per(gw), per(br)))
PY
done
