#!/usr/bin/env bash
# Instructions per timed iteration of micro benchmarks, counted by callgrind:
# a measure that does not depend on the load of the machine or its caches.
# Usage: bench/count-instructions.sh BENCH_BINARY FILTER...
# Each FILTER is a Google Benchmark filter that names one benchmark at one
# size (e.g. 'BM_PollPair_Read16/100000$'). Only the out-of-line iteration
# functions (readIteration, writeIteration, ...Iteration) are counted, so the
# setup is left out; the count is divided by the number of their calls.
set -euo pipefail

binary=$1
shift
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for filter in "$@"; do
  file="$out/callgrind.out"
  valgrind --tool=callgrind --callgrind-out-file="$file" --compress-strings=no --compress-pos=no \
    --toggle-collect='*Iteration(*' "$binary" --benchmark_filter="$filter" --benchmark_min_time=0.05 \
    >/dev/null 2>"$out/valgrind.log"
  # Total collected instructions, and the calls into the iteration function.
  total=$(awk '/^summary:/ {print $2}' "$file")
  calls=$(awk '/^cfn=.*Iteration\(/ {getline; if ($0 ~ /^calls=/) {split($0, a, "[= ]"); s += a[2]}} END {print s + 0}' "$file")
  if [ "$calls" -eq 0 ]; then
    printf '%-45s no iteration calls counted\n' "$filter"
  else
    printf '%-45s %12d instructions per iteration (%d iterations)\n' "$filter" $((total / calls)) "$calls"
  fi
done
