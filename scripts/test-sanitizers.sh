#!/usr/bin/env bash
# The test suite again under sanitizers (run by `make test` after the plain
# run):
#   build-asan  i386, AddressSanitizer + UndefinedBehaviorSanitizer: every test
#   build-tsan  64-bit ThreadSanitizer build of the driver, the device model and
#               the concurrency stress test (the record layout checks stay with
#               the i386 builds)
# ASAN_BUILD, TSAN_BUILD and JOBS override the folders and the parallelism;
# SKIP_TSAN=1 leaves the ThreadSanitizer part out.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
asan=${ASAN_BUILD:-build-asan}
tsan=${TSAN_BUILD:-build-tsan}

configure() {   # folder, configure preset (CMakePresets.json)
    local dir=$1
    cmake --preset "$2" -B "$dir" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
}

echo "sanitizers: AddressSanitizer + UndefinedBehaviorSanitizer build in $asan"
configure "$asan" i386-sanitize
cmake --build "$asan" -j "$jobs" -- --no-print-directory
# Leaks are reported at exit; any report or undefined behaviour fails the test.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0}
(cd "$asan" && ctest --output-on-failure -j "$jobs")

if [ "${SKIP_TSAN:-0}" = 1 ]; then
    exit 0
fi
echo "sanitizers: ThreadSanitizer stress build in $tsan"
configure "$tsan" tsan64
cmake --build "$tsan" -j "$jobs" --target stress_tests -- --no-print-directory
# Any report fails the run (exit code 66), a lock-order inversion included.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:exitcode=66:second_deadlock_stack=1}
export CORVALIN_STRESS_OPS=${CORVALIN_STRESS_OPS:-5000}
log=$tsan/stress.log
if "$tsan/bin/stress_tests" --gtest_brief=1 > "$log" 2>&1; then
    grep '^stress:' "$log"
elif grep -q 'unexpected memory mapping' "$log"; then
    # Kernels with wide address randomisation defeat this ThreadSanitizer
    # runtime's memory layout; without randomisation it works.
    setarch "$(uname -m)" -R "$tsan/bin/stress_tests" --gtest_brief=1
else
    cat "$log"
    exit 1
fi
