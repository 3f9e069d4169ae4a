#!/usr/bin/env bash
# What `make bench` runs after the build: the micro benchmarks of the driver,
# printed as a table by size, then the rounds that measure every target: the
# poll host, the floor host and a libmodbus RTU client over pseudo-terminals,
# unpaced and paced, at several variable counts, in an order that turns from
# round to round; the rebuild growth, the driver's heap per variable and the
# instructions per poll pair. Prints median and spread of every figure with
# its target, and draws the plots (gnuplot) into build/bench/*.svg.
#
# Environment:
#   BUILD               build directory, absolute or relative to the
#                       repository (build)
#   BENCH_MIN_TIME      seconds per micro benchmark and repetition (0.2)
#   BENCH_REPETITIONS   repetitions of each micro benchmark, the fastest shown (3)
#   BENCH_FILTER        Google Benchmark filter for the micro benchmarks (all)
#   BENCH_MICRO         0 skips the micro benchmarks (1)
#   BENCH_E2E           0 skips the rounds and the web panel (1)
#   BENCH_E2E_PEERS     0 skips the rounds, leaving the web panel (1)
#   BENCH_ROUNDS        rounds, each measuring every figure once (5)
#   BENCH_WINDOW        seconds of steady work measured in each run (1.5)
#   BENCH_STRACE_SHORT, BENCH_STRACE_LONG
#                       seconds of the two runs whose system calls are
#                       counted, the difference per exchange (0.5, 1.5)
#   BENCH_WEB           0 skips the web panel's rate and memory check (1)
#   BENCH_WEB_SECONDS   seconds of each web panel run measured (3)
#   BENCH_E2E_REPEAT    web panel rounds, each a run without and with it (5)
#   BENCH_KINDS         only these kinds of run (all; see kinds below)
#   BENCH_INSTRUCTIONS  1 also counts instructions per iteration with callgrind
#                       for every micro benchmark row (slow, 0); the poll pair
#                       the target names is always counted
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
# The rounds: every target of the table, measured once per round

[ "${BENCH_E2E:-1}" = 1 ] || exit 0
echo
for program in corvalin-sim corvalin-poll corvalin-floor-host modbus-peer-server modbus-peer-client bench-measure \
               corvalin-driver-heap corvalin_bench; do
  if [ ! -x "$bin/$program" ]; then
    echo "== Rounds skipped: $bin/$program is missing"
    exit 0
  fi
done

rounds=${BENCH_ROUNDS:-5}
window=${BENCH_WINDOW:-1.5}
short=${BENCH_STRACE_SHORT:-0.5}
long=${BENCH_STRACE_LONG:-1.5}
e2e="$out/e2e"
rm -rf "$e2e"
mkdir -p "$e2e"

# Variables files of 10, 1,000 and 100,000 16-bit registers; 50,000 at most
# on a station, as addresses have 16 bits.
for n in 10 1000 100000; do
  awk -v n="$n" 'BEGIN {
    printf "{\"variables\": ["
    for (i = 0; i < n; ++i)
      printf "%s{\"name\": \"v%d\", \"type\": \"int16\", \"station\": %d, \"address\": \"%X\"}",
             (i ? ", " : ""), i, 1 + int(i / 50000), 256 + i % 50000
    print "]}"
  }' >"$e2e/vars-$n.json"
done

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
  for _ in $(seq 200); do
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

# result NAME EXCHANGES FAILURES [SYSCALLS]: NAME.result, "exchanges failures
# elapsed client_cpu client_maxrss_kb syscalls window_s window_cpu_s
# window_writes window_rss_kb" (the window: bench-measure --window; zeros
# without one). client_maxrss_kb is the peak of the whole run, start-up and
# the final refresh included; window_rss_kb the resident memory at the end
# of the window.
result() {
  local c="$e2e/$1.client.cost"
  echo "$2 $3 $(cost "$c" elapsed_s) $(awk '{print $4 + $6}' "$c") $(cost "$c" maxrss_kb) ${4:-0}" \
    "$(cost "$c" window_s) $(cost "$c" window_cpu_s) $(cost "$c" window_writes) $(cost "$c" window_rss_kb)" | awk '{
      for (i = NF + 1; i <= 10; ++i) $i = 0; print}' >"$e2e/$1.result"
}

json_field() { sed -n "s/.*\"$2\": \([0-9]*\).*/\1/p" "$1"; }

# run KIND NAME: one run of a kind against a fresh device. Kinds: poll-N
# (corvalin-poll, N variables, unpaced), paced-N-BAUD, strace-N-BAUD (paced,
# the host's system calls counted over SECONDS, the third argument), floor,
# floor-paced-BAUD, modbus. Every client writes once per exchange, so the window's write
# calls count its exchanges.
run() {
  local kind=$1 name=$2 seconds=${3:-}
  local client=("$bin/bench-measure" "$e2e/$name.client.cost" --window "$window" --)
  local vars baud= syscalls=0
  # The clients stop well after the window has closed.
  local duration
  duration=$(awk -v w="$window" 'BEGIN {print w + 2}')
  case $kind in
    modbus)
      start_device "$name" "$bin/modbus-peer-server"
      "${client[@]}" "$bin/modbus-peer-client" --port "$port" --duration "$duration" >"$e2e/$name.client.out" 2>&1 || true
      stop_device
      result "$name" "$(json_field "$e2e/$name.client.out" exchanges)" "$(json_field "$e2e/$name.client.out" failures)"
      return ;;
    floor | floor-paced-*)
      # floor-paced-BAUD: the floor host against a paced line, what is left
      # of the line's rate when the host does nearly nothing.
      local floor_pace=()
      [ "$kind" = floor ] || floor_pace=(--pace-baud "${kind#floor-paced-}")
      start_device "$name" "$bin/corvalin-sim" --no-life --seed 1 "${floor_pace[@]}"
      "${client[@]}" "$bin/corvalin-floor-host" --port "$port" --duration "$duration" >"$e2e/$name.client.out" 2>&1 || true
      stop_device
      result "$name" "$(json_field "$e2e/$name.client.out" exchanges)" "$(json_field "$e2e/$name.client.out" failures)"
      return ;;
    poll-*) vars=${kind#poll-} ;;
    paced-* | strace-*) vars=${kind#*-}; baud=${vars#*-}; vars=${vars%-*} ;;
  esac
  local pace=()
  [ -z "$baud" ] || pace=(--pace-baud "$baud")
  start_device "$name" "$bin/corvalin-sim" --no-life --seed 1 "${pace[@]}"
  # The refresh interval lies beyond the run: its one refresh comes at the
  # end, after the window.
  local poll=("$bin/corvalin-poll" --port "$port" --vars "$e2e/vars-$vars.json" --baud "${baud:-115200}"
              --plain --interval 3600000)
  if [[ $kind = strace-* ]]; then
    "$bin/bench-measure" "$e2e/$name.client.cost" -- strace -f -c -o "$e2e/$name.strace" "${poll[@]}" \
      --duration "$seconds" >"$e2e/$name.client.out" 2>&1 || true
    # The last total line (the program's, after the exec's): share, seconds,
    # microseconds a call, calls, errors.
    syscalls=$(awk '$NF == "total" {calls = $4} END {print calls + 0}' "$e2e/$name.strace")
  else
    "${client[@]}" "${poll[@]}" --duration "$duration" >"$e2e/$name.client.out" 2>&1 || true
  fi
  stop_device
  local summary
  summary=$(grep '^summary:' "$e2e/$name.client.out" | tail -1 || true)
  local exchanges failures
  exchanges=$(sed -n 's/.* \([0-9][0-9]*\) exchanges.*/\1/p' <<<"$summary")
  failures=$(sed -n 's/.* \([0-9][0-9]*\) failures.*/\1/p' <<<"$summary")
  if [ -z "$exchanges" ]; then
    echo "bench: no summary from corvalin-poll ($name):" >&2
    tail -5 "$e2e/$name.client.out" >&2
    exit 1
  fi
  result "$name" "$exchanges" "${failures:-0}" "$syscalls"
}

# The figures of one run, from its window: exchanges/s, client CPU in
# microseconds per exchange, failures, peak memory of the whole run and
# resident memory at the window's end, in MB.
steady() {
  awk '{if ($9 <= 0 || $7 <= 0) {print "0 0 " $2 " " $5 / 1024 " " $10 / 1024; exit}
        printf "%.2f %.3f %d %.1f %.1f\n", $9 / $7, 1e6 * $8 / $9, $2, $5 / 1024, $10 / 1024}'
}

# System calls per exchange from a short and a long strace run: the
# difference takes the start and end of the program out.
syscalls_per_exchange() {
  awk 'NR == 1 {n1 = $1; s1 = $6} NR == 2 {n2 = $1; s2 = $6}
       END {print (n2 > n1 ? (s2 - s1) / (n2 - n1) : 0)}'
}

kinds=(poll-10 modbus floor poll-100000 paced-10-115200 paced-1000-115200 paced-100000-115200
       strace-10-115200 paced-10-9600 paced-10-38400 paced-10-230400 floor-paced-115200)
# BENCH_KINDS picks some of them, for a quick look while working on one.
[ -z "${BENCH_KINDS:-}" ] || read -r -a kinds <<<"$BENCH_KINDS"
# All rounds, the table of targets and the plots.
peers() {
# The rebuild, 1,000 and 100,000 definitions, in the rounds too.
rebuild() {
  "$bin/corvalin_bench" --benchmark_filter="BM_ReCreatReadVarList/$1\$" --benchmark_min_time=0.3 \
    --benchmark_format=csv 2>/dev/null |
    awk -F, '$1 ~ /BM_/ {ns = $4; if ($5 == "us") ns *= 1e3; else if ($5 == "ms") ns *= 1e6; print ns}'
}

echo "== Rounds: $rounds, each running every kind once, the order turning by one kind a round"
echo "   (fresh programs each run; figures from a ${window}s window of steady work, start and end left out)"
for r in $(seq "$rounds"); do
  n=${#kinds[@]}
  order=()
  for i in $(seq 0 $((n - 1))); do order+=("${kinds[$(((i + r) % n))]}"); done
  # Every other round backwards as well.
  if [ $((r % 2)) = 0 ]; then
    reversed=()
    for ((i = n - 1; i >= 0; --i)); do reversed+=("${order[$i]}"); done
    order=("${reversed[@]}")
  fi
  printf '   round %d: %s\n' "$r" "${order[*]}"
  for kind in "${order[@]}"; do
    if [[ $kind = strace-* ]]; then
      run "$kind" "$kind-$r-short" "$short"
      run "$kind" "$kind-$r-long" "$long"
      cat "$e2e/$kind-$r-short.result" "$e2e/$kind-$r-long.result" | syscalls_per_exchange >>"$e2e/$kind.syscalls"
    else
      run "$kind" "$kind-$r"
      steady <"$e2e/$kind-$r.result" >>"$e2e/$kind.steady"
    fi
  done
  if [ $((r % 2)) = 1 ]; then
    echo "$(rebuild 1000) $(rebuild 100000)" >>"$e2e/rebuild.ns"
  else
    b=$(rebuild 100000); a=$(rebuild 1000); echo "$a $b" >>"$e2e/rebuild.ns"
  fi
  "$bin/corvalin-driver-heap" 100000 >>"$e2e/heap.txt"
done

# Instructions per poll pair (callgrind counts are not disturbed by the load:
# one count).
instructions=$(bash "$root/bench/count-instructions.sh" "$bin/corvalin_bench" 'BM_PollPair_Read16/10$' |
               awk '{print $2}')
instructions_large=$(bash "$root/bench/count-instructions.sh" "$bin/corvalin_bench" 'BM_PollPair_Read16/100000$' |
                     awk '{print $2}')

# column FILE N: field N of every line.
column() { [ ! -f "$1" ] || awk -v n="$2" '{print $n}' "$1"; }
# ratio FILE_A N FILE_B M: per round, field N of A over field M of B.
ratio() { [ -f "$1" ] && [ -f "$3" ] || return 0; paste -d' ' "$1" "$3" | awk -v n="$2" -v m="$(($4 + $(head -1 "$1" | wc -w)))" '{print ($m > 0 ? $n / $m : 0)}'; }
# stats: median, lowest and highest of the numbers on stdin.
stats() {
  sort -g | awk '{v[NR] = $1} END {if (!NR) {print "0 0 0"; exit}
                 m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR]}'
}

s() { echo "$e2e/$1.steady"; }
line_rate() { awk -v b="$1" 'BEGIN {print b / 230}'; }   # 23 bytes of 10 bits a 16-bit read
util() { [ -f "$(s "$1")" ] || return 0; awk -v l="$(line_rate "$2")" '{print 100 * $1 / l}' "$(s "$1")"; }
rebuild_ratio() { awk '{print ($1 > 0 ? $2 / $1 : 0)}' "$e2e/rebuild.ns"; }

table="$out/targets.txt"
{
  printf '%-58s %10s %21s %10s  %s\n' "what" "median" "spread (low-high)" "target" "verdict"
  row() { # TEXT UNIT OP TARGET FORMAT < numbers
    local text=$1 unit=$2 op=$3 target=$4 fmt=$5
    read -r med lo hi < <(stats)
    awk -v t="$text" -v u="$unit" -v op="$op" -v tg="$target" -v f="$fmt" -v m="$med" -v lo="$lo" -v hi="$hi" 'BEGIN {
      ok = op == ">=" ? m >= tg : m <= tg
      printf "%-58s %10s %21s %10s  %s\n", t, sprintf(f, m) u, sprintf(f " - " f, lo, hi), op " " tg u, (ok ? "holds" : "MISSES")
    }'
  }
  ratio "$(s poll-10)" 1 "$(s modbus)" 1 | row "exchanges/s, unpaced, corvalin-poll / libmodbus" x ">=" 1.15 "%.2f"
  ratio "$(s poll-10)" 2 "$(s modbus)" 2 | row "client CPU per exchange, corvalin-poll / libmodbus" x "<=" 0.85 "%.2f"
  ratio "$(s poll-10)" 2 "$(s floor)" 2 | row "client CPU per exchange, corvalin-poll / floor host" x "<=" 1.10 "%.2f"
  ratio "$(s poll-100000)" 2 "$(s poll-10)" 2 | row "host CPU per exchange, 100,000 / 10 variables" x "<=" 1.2 "%.2f"
  for n in 10 1000 100000; do
    util "paced-$n-115200" 115200 | row "values/s at 115200, paced, $n variables, of the line" % ">=" 99 "%.1f"
  done
  # No target: how near the line's rate any host gets over this pseudo-terminal.
  if [ -f "$(s floor-paced-115200)" ]; then
    read -r med lo hi < <(util floor-paced-115200 115200 | stats)
    printf '%-58s %10s %21s\n' "  the floor host, paced at 115200, of the line" "$(printf '%.1f%%' "$med")" \
      "$(printf '%.1f - %.1f' "$lo" "$hi")"
  fi
  column "$e2e/strace-10-115200.syscalls" 1 | row "syscalls per exchange at 115200 (strace -c)" "" "<=" 6 "%.1f"
  ratio "$(s paced-10-115200)" 2 "$(s poll-10)" 2 | row "host CPU per exchange at 115200 / unpaced" x "<=" 2 "%.2f"
  rebuild_ratio | row "rebuild, 100,000 / 1,000 definitions" x "<=" 120 "%.0f"
  awk '{print ($4 + $6) / $2}' "$e2e/heap.txt" | row "driver heap per cyclic variable at 100,000" " B" "<=" 100 "%.0f"
  awk '{print $6 / $2}' "$e2e/heap.txt" | row "  of it the register cache" " B" "<=" 32 "%.0f"
  echo "$instructions" | row "instructions per poll pair (callgrind, Read16 at 10)" "" "<=" 2500 "%.0f"
  echo "$instructions_large" | row "instructions per poll pair (callgrind, Read16 at 100,000)" "" "<=" 2500 "%.0f"
  column "$(s poll-100000)" 4 | row "reference host peak RSS, 100,000 variables" " MB" "<=" 35 "%.1f"
  # Beside the peak, what the host holds while it polls (no target).
  read -r med lo hi < <(column "$(s poll-100000)" 5 | stats)
  printf '%-58s %10s %21s\n' "  resident while polling (end of the window)" "$(printf '%.1f MB' "$med")" \
    "$(printf '%.1f - %.1f' "$lo" "$hi")"
} >"$table"

{
  echo
  printf '%-24s %26s %28s %9s %9s %9s\n' "median (low-high), $rounds rounds" "exchanges/s" \
    "client CPU per exchange" "failures" "peak RSS" "steady"
  for kind in poll-10 modbus floor poll-100000 paced-10-115200 paced-1000-115200 paced-100000-115200 \
              paced-10-9600 paced-10-38400 paced-10-230400 floor-paced-115200; do
    f=$(s "$kind")
    [ -f "$f" ] || continue
    read -r rate rlo rhi < <(column "$f" 1 | stats)
    read -r cpu clo chi < <(column "$f" 2 | stats)
    read -r rss _ _ < <(column "$f" 4 | stats)
    read -r held _ _ < <(column "$f" 5 | stats)
    fails=$(awk '{s += $3} END {print s + 0}' "$f")
    printf '%-24s %9.1f (%7.1f-%7.1f) %8.2f us (%6.2f-%6.2f) %9d %6.1f MB %6.1f MB\n' "$kind" "$rate" "$rlo" "$rhi" \
      "$cpu" "$clo" "$chi" "$fails" "$rss" "$held"
  done
  echo "(poll-N: corvalin-poll with N variables; modbus: libmodbus RTU client and server; floor: write + poll +"
  echo " read on the same library; paced-N-BAUD: the simulator paces its line at BAUD; floor-paced-BAUD: the"
  echo " floor host on that line; all i386 builds)"
} >>"$table"
cat "$table"

# ---------------------------------------------------------------------------
# Plots

if ! command -v gnuplot >/dev/null; then
  echo "bench: gnuplot is missing, no plots" >&2
  return 0
fi
plot="$out/plot"
rm -rf "$plot"
mkdir -p "$plot"
for kind in poll-10 poll-100000; do
  read -r m lo hi < <(column "$(s "$kind")" 2 | stats)
  echo "${kind#poll-} $m $lo $hi" >>"$plot/unpaced-cost.dat"
done
for n in 10 1000 100000; do
  read -r m lo hi < <(column "$(s "paced-$n-115200")" 2 | stats)
  echo "$n $m $lo $hi" >>"$plot/paced-cost.dat"
done
i=0
for kind in poll-10 floor modbus; do
  read -r m lo hi < <(column "$(s "$kind")" 1 | stats)
  label=$kind; [ "$kind" = poll-10 ] && label=corvalin-poll; [ "$kind" = floor ] && label="floor host"
  [ "$kind" = modbus ] && label=libmodbus
  read -r cm clo chi < <(column "$(s "$kind")" 2 | stats)
  echo "$i \"$label\" $m $lo $hi $cm $clo $chi" >>"$plot/rates.dat"
  i=$((i + 1))
done
for b in 9600 38400 115200 230400; do
  read -r m lo hi < <(util "paced-10-$b" "$b" | stats)
  echo "$b $m $lo $hi" >>"$plot/utilisation.dat"
done
gnuplot <<GNUPLOT
set terminal svg size 720,440 dynamic font "sans,12"
set grid
set output "$out/cost-by-variables.svg"
set title "Host CPU per exchange against the number of variables (median, bars: lowest to highest of $rounds rounds)"
set logscale x
set xlabel "variables"
set ylabel "client CPU per exchange (us)"
set yrange [0:*]
set key top left
plot "$plot/unpaced-cost.dat" using 1:2:3:4 with yerrorlines title "unpaced", \
     "$plot/paced-cost.dat" using 1:2:3:4 with yerrorlines title "paced at 115200 baud"
unset logscale x
set output "$out/rate-vs-libmodbus.svg"
set title "Exchanges per second and client CPU per exchange, unpaced pseudo-terminal"
set style fill solid 0.5
set boxwidth 0.35
set xrange [-0.6:2.6]
set xlabel ""
set ylabel "exchanges/s"
set y2label "client CPU per exchange (us)"
set y2range [0:*]
set ytics nomirror
set y2tics
plot "$plot/rates.dat" using (\$1 - 0.18):3:xtic(2) with boxes title "exchanges/s", \
     "" using (\$1 - 0.18):3:4:5 with yerrorbars notitle lc rgb "black", \
     "" using (\$1 + 0.18):6 axes x1y2 with boxes title "CPU/exchange", \
     "" using (\$1 + 0.18):6:7:8 axes x1y2 with yerrorbars notitle lc rgb "black"
unset y2tics
unset y2label
set ytics mirror
set output "$out/line-utilisation.svg"
set title "Values per second as a share of the line's rate (23 bytes, 230 bits a value), paced simulator"
set autoscale x
set logscale x
set xlabel "baud"
set ylabel "% of the line"
set yrange [90:101]
set key bottom left
plot "$plot/utilisation.dat" using 1:2:3:4 with yerrorlines title "corvalin-poll, 10 variables", 99 title "target 99%" dt 2
GNUPLOT
echo "plots: $(cd "$out" && ls ./*.svg | tr '\n' ' ')"
}
[ "${BENCH_E2E_PEERS:-1}" = 0 ] || peers

repeat=${BENCH_E2E_REPEAT:-5}
median() {
  sort -g | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

# ---------------------------------------------------------------------------
# The poll tool's web panel: the exchange rate with 1,000 variables, with and
# without the panel open (a client holding its push stream), and the panel's
# memory through a simulated hour.

[ "${BENCH_WEB:-1}" = 1 ] || exit 0
echo
echo "== Web panel: 1,000 int16 variables, ${BENCH_WEB_SECONDS:-3}s measured a run, without and with the panel open ($repeat rounds)"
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

# web_run NAME with|without: one run; prints exchanges per second over its
# steady part, from the statistics it prints every second: from the one at
# 1 s (start-up, and the client's connecting, behind it) to the last before
# the end.
web_run() {
  local name=$1 panel=$2 client_pid=
  start_device "$name" "$bin/corvalin-sim" --no-life --seed 1
  local args=(--port "$port" --vars "$vars1000" --plain --interval 1000 --stats-every 1
              --duration "$(awk -v s="$web_seconds" 'BEGIN {print s + 1.5}')")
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
  local rate
  rate=$(awk '$2 == "statistics:" && $4 ~ /^[0-9]+$/ {t[++n] = $1; f[n] = $4}
              END {if (n >= 2 && t[n] > t[1]) printf "%.1f\n", (f[n] - f[1]) / (t[n] - t[1])}' "$web/$name.out")
  if [ -z "$rate" ]; then
    echo "bench: no statistics from corvalin-poll ($name):" >&2
    cat "$web/$name.out" "$web/$name.err" >&2
    exit 1
  fi
  if [ "$panel" = with ] && ! grep -q '^event: update' "$web/$name.stream"; then
    echo "bench: the panel's stream sent no update ($name)" >&2
    exit 1
  fi
  echo "$rate"
}

# Each round runs both, in turns which goes first; the figure is the median
# of the rounds' ratios, each from two runs side by side.
: >"$web/without.rates"
: >"$web/with.rates"
: >"$web/ratios"
for r in $(seq "$repeat"); do
  if [ $((r % 2)) = 1 ]; then
    web_run "without-$r" without >"$web/without-$r.rate"; web_run "with-$r" with >"$web/with-$r.rate"
  else
    web_run "with-$r" with >"$web/with-$r.rate"; web_run "without-$r" without >"$web/without-$r.rate"
  fi
  cat "$web/without-$r.rate" >>"$web/without.rates"
  cat "$web/with-$r.rate" >>"$web/with.rates"
  awk -v a="$(cat "$web/with-$r.rate")" -v b="$(cat "$web/without-$r.rate")" 'BEGIN {print (b > 0 ? a / b : 0)}' \
    >>"$web/ratios"
done
w_off=$(median <"$web/without.rates")
w_on=$(median <"$web/with.rates")
w_ratio=$(median <"$web/ratios")
w_lo=$(sort -g "$web/ratios" | head -1)
w_hi=$(sort -g "$web/ratios" | tail -1)
awk -v off="$w_off" -v on="$w_on" -v r="$w_ratio" -v lo="$w_lo" -v hi="$w_hi" 'BEGIN {
  printf "%-34s %14s\n", "", "exchanges/s"
  printf "%-34s %14.0f\n", "without the panel", off
  printf "%-34s %14.0f\n", "with the panel open", on
  printf "with / without %.3f (rounds %.3f - %.3f); target: at least 0.95: %s\n", r, lo, hi, (r >= 0.95 ? "ok" : "MISSED")
}' | tee "$out/web-table.txt"

echo
if [ -x "$bin/panel-memory" ]; then
  "$bin/panel-memory" 1000 60 | tee -a "$out/web-table.txt"
fi
