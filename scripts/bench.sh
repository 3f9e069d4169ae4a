#!/usr/bin/env bash
# What `make bench` runs after the build: the micro benchmarks of the driver,
# printed as a table by size with the growth targets, then the end-to-end
# comparison of the poll host and simulator against a libmodbus RTU client
# and server over pseudo-terminals, and the paced run at 115200 baud.
#
# Environment:
#   BUILD               build directory, absolute or relative to the
#                       repository (build)
#   BENCH_MIN_TIME      seconds per micro benchmark and repetition (0.2)
#   BENCH_REPETITIONS   repetitions of each micro benchmark, the fastest shown (3)
#   BENCH_FILTER        Google Benchmark filter for the micro benchmarks (all)
#   BENCH_MICRO         0 skips the micro benchmarks (1)
#   BENCH_E2E           0 skips the end-to-end part (1)
#   BENCH_E2E_REPEAT    end-to-end measurements per stack, median shown (3)
#   BENCH_E2E_SHORT, BENCH_E2E_LONG
#                       seconds of the short and the long run (0.5, 2.5)
#   BENCH_E2E_PEERS     0 skips the libmodbus comparison and the paced run (1)
#   BENCH_WEB           0 skips the web panel's rate and memory check (1)
#   BENCH_WEB_SECONDS   seconds of each web panel run (3)
#   BENCH_INSTRUCTIONS  1 also counts instructions per iteration with callgrind
#                       at the sizes the targets compare (slow, 0)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD:-build}
[[ $build = /* ]] || build="$root/$build"
bin="$build/bin"
out="$build/bench"
mkdir -p "$out"

min_time=${BENCH_MIN_TIME:-0.2}
repetitions=${BENCH_REPETITIONS:-3}
filter=${BENCH_FILTER:-.}

echo "== Corvalin benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) CPUs:" \
  "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
echo "   load average $(cut -d' ' -f1-3 /proc/loadavg); results in ${out#"$root"/}"

# ---------------------------------------------------------------------------
# Micro benchmarks

micro() {
  if [ ! -x "$bin/corvalin_bench" ]; then
    echo "bench: $bin/corvalin_bench is missing (Google Benchmark not found at configure time?)" >&2
    exit 1
  fi

  echo
  echo "== Micro benchmarks (CPU time per iteration, the fastest of $repetitions runs of ${min_time}s each)"
  # The runs of all benchmarks are shuffled, so that a burst of other work on
  # the machine slows one run of a benchmark rather than all of them.
  "$bin/corvalin_bench" --benchmark_list_tests --benchmark_filter="$filter" >"$out/micro-list.txt"
  "$bin/corvalin_bench" --benchmark_filter="$filter" --benchmark_min_time="$min_time" \
    --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
    --benchmark_enable_random_interleaving="$([ "$repetitions" -gt 1 ] && echo true || echo false)" \
    --benchmark_out="$out/micro.csv" --benchmark_out_format=csv >"$out/micro.txt" 2>&1

  # One row per benchmark, one column per size, then how the cost grows:
  # poll pairs 100,000 against 10 variables (target 1.5x), a rebuild of
  # 100,000 against 1,000 definitions (target 150x).
  awk -F, '
    function show(ns) {
      if (ns == "") return "-"
      if (ns < 1000) return sprintf("%.0f ns", ns)
      if (ns < 1e6) return sprintf("%.2f us", ns / 1000)
      return sprintf("%.2f ms", ns / 1e6)
    }
    # The rows in the order the benchmarks are declared.
    FILENAME ~ /micro-list.txt$/ {
      bench = $0; sub(/^BM_/, "", bench); sub(/\/.*/, "", bench)
      if (!(bench in seen)) { seen[bench] = 1; order[++rows] = bench }
      next
    }
    # With repetitions the fastest run counts; a single run has no suffix.
    $1 ~ /^"BM_/ && $1 !~ /_(mean|median|stddev|cv)"$/ {
      name = $1; gsub(/"/, "", name); sub(/^BM_/, "", name); sub(/_min$/, "", name)
      n = split(name, part, "/"); bench = part[1]; size = part[2]
      ns = $4; if ($5 == "us") ns *= 1e3; else if ($5 == "ms") ns *= 1e6; else if ($5 == "s") ns *= 1e9
      if (!(bench in seen)) { seen[bench] = 1; order[++rows] = bench }
      col = size == 1024 ? 1000 : size
      t[bench, col] = ns
      if (size == 1024) note[bench] = 1
      if ($9 != "" && $9 != "false") failed[bench] = $10
    }
    END {
      printf "%-34s %10s %10s %10s %10s %10s   %-22s\n", "benchmark", "10", "100", "1000", "10000", "100000", "growth"
      for (r = 1; r <= rows; ++r) {
        b = order[r]
        growth = ""
        if (b ~ /^PollPair_/ && b !~ /(Scattered|OwnStation)$/ && t[b, 10] > 0 && t[b, 100000] > 0) {
          g = t[b, 100000] / t[b, 10]
          growth = sprintf("%.2fx of 10  %s", g, (g <= 1.5 ? "ok (<=1.5x)" : "MISSED (>1.5x)"))
          if (g > 1.5) missed++
        } else if (b ~ /^ReCreatReadVarList/ && t[b, 1000] > 0 && t[b, 100000] > 0) {
          g = t[b, 100000] / t[b, 1000]
          growth = sprintf("%.0fx of 1000  %s", g, (g <= 150 ? "ok (<=150x)" : "MISSED (>150x)"))
          if (g > 150) missed++
        } else if (t[b, 10] > 0 && t[b, 100000] > 0) {
          growth = sprintf("%.2fx of 10", t[b, 100000] / t[b, 10])
        } else if (t[b, 1000] > 0 && t[b, 100000] > 0) {
          growth = sprintf("%.2fx of 1024", t[b, 100000] / t[b, 1000])
        }
        if (b in failed) growth = "ERROR: " failed[b]
        printf "%-34s %10s %10s %10s%s %10s %10s   %s\n", b, show(t[b, 10]), show(t[b, 100]), show(t[b, 1000]),
               ((b in note) ? "*" : " "), show(t[b, 10000]), show(t[b, 100000]), growth
      }
      printf "(* at 1024 entries, the list limit.) Sizes: variables in the cyclic list (PollPair), entries in\n"
      printf "the register cache (Get/SetRegisterData), entries in the list (AddList*), definitions (ReCreat).\n"
      printf "A BitRead5 iteration is a whole five-frame request; a WriteA16 iteration a queued write and its pair.\n"
      printf "BitRead5 spreads its variables over the 256 stations a frame can name; BitRead5OwnStation gives\n"
      printf "each its own station (13 cache entries each). WriteA16Scattered writes the registers out of list\n"
      printf "order. The growth of these two is memory latency, with flat instruction counts (no target).\n"
      if (missed) printf "Growth targets missed: %d\n", missed
    }' "$out/micro-list.txt" "$out/micro.csv" | tee "$out/micro-table.txt"

  if [ "${BENCH_INSTRUCTIONS:-0}" = 1 ]; then
    echo
    echo "== Instructions per iteration (callgrind), at the sizes the targets compare"
    bash "$root/bench/count-instructions.sh" "$bin/corvalin_bench" \
      'BM_PollPair_Read16/10$' 'BM_PollPair_Read16/100000$' \
      'BM_PollPair_Read32/10$' 'BM_PollPair_Read32/100000$' \
      'BM_PollPair_ReadFloat/10$' 'BM_PollPair_ReadFloat/100000$' \
      'BM_PollPair_BitRead5/10$' 'BM_PollPair_BitRead5/100000$' \
      'BM_PollPair_BitRead5OwnStation/10$' 'BM_PollPair_BitRead5OwnStation/100000$' \
      'BM_PollPair_WriteA16/10$' 'BM_PollPair_WriteA16/100000$' \
      'BM_PollPair_WriteA16Scattered/10$' 'BM_PollPair_WriteA16Scattered/100000$' \
      'BM_PollPair_ReadB16/10$' 'BM_PollPair_ReadB16/100000$' \
      'BM_GetRegisterData/10$' 'BM_GetRegisterData/100000$' \
      'BM_ReCreatReadVarList/1000$' 'BM_ReCreatReadVarList/100000$' | tee "$out/instructions.txt"
  fi
}
[ "${BENCH_MICRO:-1}" = 0 ] || micro

# ---------------------------------------------------------------------------
# End to end

[ "${BENCH_E2E:-1}" = 1 ] || exit 0
echo
for program in corvalin-sim corvalin-poll modbus-peer-server modbus-peer-client bench-measure; do
  if [ ! -x "$bin/$program" ]; then
    echo "== End-to-end comparison skipped: $bin/$program is missing"
    exit 0
  fi
done

repeat=${BENCH_E2E_REPEAT:-3}
short=${BENCH_E2E_SHORT:-0.5}
long=${BENCH_E2E_LONG:-2.5}
vars="$root/bench/one-register.json"
e2e="$out/e2e"
rm -rf "$e2e"
mkdir -p "$e2e"

device_pid=
port=
stop_device() {
  if [ -n "$device_pid" ]; then
    kill -TERM "$device_pid" 2>/dev/null || true
    wait "$device_pid" 2>/dev/null || true
    device_pid=
  fi
}
trap stop_device EXIT

# start_device NAME PROGRAM ARGS...: the device under bench-measure; sets
# device_pid and port from its "serving on PATH" line.
start_device() {
  local name=$1
  shift
  "$bin/bench-measure" "$e2e/$name.device.cost" -- "$@" >"$e2e/$name.device.out" 2>"$e2e/$name.device.err" &
  device_pid=$!
  port=
  for _ in $(seq 100); do
    port=$(sed -n 's/.*serving on \(.*\)$/\1/p' "$e2e/$name.device.out" 2>/dev/null | head -1)
    [ -n "$port" ] && return 0
    sleep 0.05
  done
  echo "bench: $1 did not report its pseudo-terminal" >&2
  cat "$e2e/$name.device.err" >&2
  exit 1
}

# cost FILE FIELD: one number from a bench-measure result line.
cost() {
  awk -v f="$2" '{for (i = 1; i < NF; i += 2) if ($i == f) print $(i + 1)}' "$1"
}

# One corvalin run of SECONDS against a fresh simulator; writes
# "exchanges failures elapsed cpu device_cpu" to NAME.result.
corvalin_run() {
  local name=$1 seconds=$2
  shift 2
  start_device "$name" "$bin/corvalin-sim" --no-life --seed 1 "$@"
  "$bin/bench-measure" "$e2e/$name.client.cost" -- "$bin/corvalin-poll" --port "$port" --vars "$vars" \
    --baud 115200 --duration "$seconds" >"$e2e/$name.client.out" 2>&1 || true
  stop_device
  local summary
  summary=$(grep '^summary:' "$e2e/$name.client.out" | tail -1)
  local exchanges failures
  exchanges=$(sed -n 's/.* \([0-9][0-9]*\) exchanges.*/\1/p' <<<"$summary")
  failures=$(sed -n 's/.* \([0-9][0-9]*\) failures.*/\1/p' <<<"$summary")
  if [ -z "$exchanges" ]; then
    echo "bench: no summary from corvalin-poll ($name):" >&2
    cat "$e2e/$name.client.out" >&2
    exit 1
  fi
  result "$name" "$exchanges" "${failures:-0}"
}

# result NAME EXCHANGES FAILURES: the line of NAME.result.
result() {
  echo "$2 $3 $(cost "$e2e/$1.client.cost" elapsed_s)" \
    "$(awk '{print $4 + $6}' "$e2e/$1.client.cost")" "$(awk '{print $4 + $6}' "$e2e/$1.device.cost")" \
    >"$e2e/$1.result"
}

# One libmodbus run of COUNT exchanges against a fresh server; the same.
modbus_run() {
  local name=$1 count=$2
  start_device "$name" "$bin/modbus-peer-server"
  "$bin/bench-measure" "$e2e/$name.client.cost" -- "$bin/modbus-peer-client" --port "$port" \
    --count "$count" >"$e2e/$name.client.out" 2>&1 || true
  stop_device
  local exchanges failures
  exchanges=$(sed -n 's/.*"exchanges": \([0-9]*\).*/\1/p' "$e2e/$name.client.out")
  failures=$(sed -n 's/.*"failures": \([0-9]*\).*/\1/p' "$e2e/$name.client.out")
  if [ -z "$exchanges" ]; then
    echo "bench: no result from modbus-peer-client ($name):" >&2
    cat "$e2e/$name.client.out" >&2
    exit 1
  fi
  result "$name" "$exchanges" "${failures:-0}"
}

# From a short and a long run (result lines) the steady figures, start and
# end of the programs taken out: exchanges/s, client and device CPU in
# microseconds per exchange, failures.
steady() {
  awk 'NR == 1 {n1 = $1; f = $2; t1 = $3; c1 = $4; d1 = $5}
       NR == 2 {n2 = $1; f += $2; t2 = $3; c2 = $4; d2 = $5}
       END {dn = n2 - n1; if (dn <= 0 || t2 <= t1) {print "0 0 0 " f; exit}
            printf "%.1f %.2f %.2f %d\n", dn / (t2 - t1), 1e6 * (c2 - c1) / dn, 1e6 * (d2 - d1) / dn, f}'
}

median() {
  sort -g | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

# BENCH_E2E_PEERS=0 leaves out the comparison with libmodbus and the paced run.
if [ "${BENCH_E2E_PEERS:-1}" = 1 ]; then
echo "== End to end: one 16-bit register per exchange over a pseudo-terminal, no pacing"
echo "   (steady figures from a ${short}s and a ${long}s run; median of $repeat; CPU from wait4)"
: >"$e2e/corvalin.steady"
: >"$e2e/modbus.steady"
for r in $(seq "$repeat"); do
  corvalin_run "corvalin-$r-short" "$short"
  corvalin_run "corvalin-$r-long" "$long"
  cat "$e2e/corvalin-$r-short.result" "$e2e/corvalin-$r-long.result" | steady >>"$e2e/corvalin.steady"
  # libmodbus makes as many exchanges as the poll host made.
  modbus_run "modbus-$r-short" "$(cut -d' ' -f1 "$e2e/corvalin-$r-short.result")"
  modbus_run "modbus-$r-long" "$(cut -d' ' -f1 "$e2e/corvalin-$r-long.result")"
  cat "$e2e/modbus-$r-short.result" "$e2e/modbus-$r-long.result" | steady >>"$e2e/modbus.steady"
done

field() { cut -d' ' -f"$2" "$1" | median; }
c_rate=$(field "$e2e/corvalin.steady" 1); c_cpu=$(field "$e2e/corvalin.steady" 2); c_dev=$(field "$e2e/corvalin.steady" 3)
m_rate=$(field "$e2e/modbus.steady" 1); m_cpu=$(field "$e2e/modbus.steady" 2); m_dev=$(field "$e2e/modbus.steady" 3)
c_fail=$(awk '{s += $4} END {print s + 0}' "$e2e/corvalin.steady")
m_fail=$(awk '{s += $4} END {print s + 0}' "$e2e/modbus.steady")
awk -v cr="$c_rate" -v cc="$c_cpu" -v cd="$c_dev" -v mr="$m_rate" -v mc="$m_cpu" -v md="$m_dev" \
    -v cf="$c_fail" -v mf="$m_fail" 'BEGIN {
  printf "%-34s %14s %16s %18s %9s\n", "", "exchanges/s", "client CPU/exch", "device CPU/exch", "failures"
  printf "%-34s %14.0f %13.1f us %15.1f us %9d\n", "corvalin-poll + corvalin-sim", cr, cc, cd, cf
  printf "%-34s %14.0f %13.1f us %15.1f us %9d\n", "libmodbus client + server", mr, mc, md, mf
  rr = mr > 0 ? cr / mr : 0; rc = mc > 0 ? cc / mc : 0
  rd = md > 0 ? cd / md : 0
  printf "%-34s %13.2fx %15.2fx %17.2fx\n", "corvalin / libmodbus", rr, rc, rd
  printf "target: exchanges/s ratio >= 1: %s; client CPU ratio <= 1: %s\n",
         (rr >= 1 ? "ok" : "MISSED"), (rc <= 1 ? "ok" : "MISSED")
}' | tee "$out/e2e-table.txt"

echo
echo "== Paced: corvalin-sim --pace-baud 115200 (8N1, 10 bits a byte), 16-bit reads"
: >"$e2e/paced.steady"
for r in $(seq "$repeat"); do
  corvalin_run "paced-$r-short" "$short" --pace-baud 115200
  corvalin_run "paced-$r-long" "$long" --pace-baud 115200
  cat "$e2e/paced-$r-short.result" "$e2e/paced-$r-long.result" | steady >>"$e2e/paced.steady"
done
p_rate=$(field "$e2e/paced.steady" 1)
p_fail=$(awk '{s += $4} END {print s + 0}' "$e2e/paced.steady")
# A 16-bit read is a 10-byte request and a 13-byte reply: 230 bits a turn.
awk -v pr="$p_rate" -v pf="$p_fail" 'BEGIN {
  line = 115200 / ((10 + 13) * 10)
  printf "line limit %.1f exchanges/s; host %.1f exchanges/s = %.1f%% of it, %d failures\n", line, pr, 100 * pr / line, pf
  printf "target: at least 95%%: %s\n", (pr >= 0.95 * line ? "ok" : "MISSED")
}' | tee -a "$out/e2e-table.txt"

fi

# ---------------------------------------------------------------------------
# The poll tool's web panel: the exchange rate with 1,000 variables, with and
# without the panel open (a client holding its push stream), and the panel's
# memory through a simulated hour.

[ "${BENCH_WEB:-1}" = 1 ] || exit 0
echo
echo "== Web panel: 1,000 int16 variables, ${BENCH_WEB_SECONDS:-3}s runs, without and with the panel open (median of $repeat)"
web="$e2e/web"
mkdir -p "$web"
vars1000="$web/vars-1000.json"
{
  echo '{"variables": ['
  for i in $(seq 0 999); do
    printf '  {"name": "v%d", "type": "int16", "address": "%X"}%s\n' "$i" $((0x1000 + i)) "$([ "$i" -lt 999 ] && echo ,)"
  done
  echo ']}'
} >"$vars1000"
web_seconds=${BENCH_WEB_SECONDS:-3}

# web_run NAME with|without: one run; prints exchanges per second.
web_run() {
  local name=$1 panel=$2 client_pid=
  start_device "$name" "$bin/corvalin-sim" --no-life --seed 1
  local args=(--port "$port" --vars "$vars1000" --plain --duration "$web_seconds")
  [ "$panel" = with ] && args+=(--http 0)
  "$bin/corvalin-poll" "${args[@]}" >"$web/$name.out" 2>"$web/$name.err" &
  local poll_pid=$!
  if [ "$panel" = with ]; then
    local url=
    for _ in $(seq 100); do
      url=$(sed -n 's/.*web panel on \(http[^#]*\).*/\1/p' "$web/$name.err" | head -1)
      [ -n "$url" ] && break
      sleep 0.02
    done
    if [ -z "$url" ]; then
      echo "bench: corvalin-poll printed no panel address" >&2
      cat "$web/$name.err" >&2
      exit 1
    fi
    curl -sN "${url}api/stream" >"$web/$name.stream" 2>/dev/null &
    client_pid=$!
  fi
  wait "$poll_pid" || true
  [ -n "$client_pid" ] && { kill "$client_pid" 2>/dev/null || true; wait "$client_pid" 2>/dev/null || true; }
  stop_device
  local exchanges
  exchanges=$(grep '^summary:' "$web/$name.out" | sed -n 's/.* \([0-9][0-9]*\) exchanges.*/\1/p')
  if [ -z "$exchanges" ]; then
    echo "bench: no summary from corvalin-poll ($name):" >&2
    cat "$web/$name.out" "$web/$name.err" >&2
    exit 1
  fi
  if [ "$panel" = with ] && ! grep -q '^event: update' "$web/$name.stream"; then
    echo "bench: the panel's stream sent no update ($name)" >&2
    exit 1
  fi
  awk -v n="$exchanges" -v s="$web_seconds" 'BEGIN {printf "%.1f\n", n / s}'
}

: >"$web/without.rates"
: >"$web/with.rates"
for r in $(seq "$repeat"); do
  web_run "without-$r" without >>"$web/without.rates"
  web_run "with-$r" with >>"$web/with.rates"
done
w_off=$(median <"$web/without.rates")
w_on=$(median <"$web/with.rates")
awk -v off="$w_off" -v on="$w_on" 'BEGIN {
  r = off > 0 ? on / off : 0
  printf "%-34s %14s\n", "", "exchanges/s"
  printf "%-34s %14.0f\n", "without the panel", off
  printf "%-34s %14.0f\n", "with the panel open", on
  printf "with / without %.3f; target: at least 0.95: %s\n", r, (r >= 0.95 ? "ok" : "MISSED")
}' | tee "$out/web-table.txt"

echo
if [ -x "$bin/panel-memory" ]; then
  "$bin/panel-memory" 1000 60 | tee -a "$out/web-table.txt"
fi
