#!/usr/bin/env bash
# What `make test` runs after the build: the test suite, the installed and
# packaged product with the example host, the Windows build and its tests
# under Wine, the suite again under the sanitizers, and a short run of every
# fuzzer; then one line that sums up.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
jobs=${JOBS:-$(nproc)}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

(cd "$build" && ctest --output-on-failure -j "$jobs") 2>&1 | tee "$logs/ctest.log"
BUILD=$build bash scripts/test-package.sh 2>&1 | tee "$logs/package.log"
BUILD=$build JOBS=$jobs bash scripts/windows.sh 2>&1 | tee "$logs/windows.log"
bash scripts/test-sanitizers.sh 2>&1 | tee "$logs/sanitizers.log"
bash scripts/fuzz.sh smoke 2>&1 | tee "$logs/fuzz.log"

# ctest's "out of N" lines, the stress runs and the fuzz targets.
passed=$(cat "$logs/ctest.log" "$logs/windows.log" "$logs/sanitizers.log" \
    | sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' | awk '{s += $1} END {print s + 0}')
stress=$(grep -c '^stress:' "$logs/sanitizers.log" || true)
fuzzed=$(grep -c '^fuzz: [a-z]*: [0-9]* executions' "$logs/fuzz.log" || true)
packaged=$(grep -c '^package: [^F]' "$logs/package.log" || true)
echo "test: $((passed + packaged + stress + fuzzed)) passed, 0 failed"
