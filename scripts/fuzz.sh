#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang for i386 (AddressSanitizer
# and UndefinedBehaviorSanitizer on; the "fuzz" configure preset) and runs them.
#
#   scripts/fuzz.sh smoke   replay fuzz/regressions, then each target briefly
#   scripts/fuzz.sh full    each target for FUZZ_SECONDS (default 600)
#   scripts/fuzz.sh build   build only
#
# FUZZ_BUILD (default build-fuzz) holds the objects, the binaries, the growing
# corpora (seeded from fuzz/corpus/<target>) and any crash inputs. A crash
# input belongs in fuzz/regressions/<target>/ once the fault is mended.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

mode=${1:-smoke}
build=${FUZZ_BUILD:-build-fuzz}
case $build in /*) ;; *) build=$root/$build ;; esac
jobs=${JOBS:-$(nproc)}
targets=(datacom exports rebuild capture sidecar)

build_all() {
    # The fuzz configuration (CMakePresets.json), in the folder asked for.
    cmake --preset fuzz -B "$build" > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
    cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}" -- --no-print-directory > "$build.build.log" 2>&1 \
        || { cat "$build.build.log"; exit 1; }
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=1:detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# Runs a target's binary with its sanitizer settings: the sidecar's reader goes
# through Qt's JSON parser, whose own leak (scripts/lsan-suppressions.txt)
# needs whole stacks to be told apart there.
run_fuzz() {
    local t=$1
    shift
    if [ "$t" = sidecar ]; then
        ASAN_OPTIONS=$ASAN_OPTIONS:fast_unwind_on_malloc=0 LSAN_OPTIONS=suppressions=$root/scripts/lsan-suppressions.txt \
            "$build/bin/fuzz_$t" "$@"
    else
        "$build/bin/fuzz_$t" "$@"
    fi
}

# Every input that once broke a target must now pass it.
replay_regressions() {
    local t files
    for t in "${targets[@]}"; do
        files=()
        if [ -d "fuzz/regressions/$t" ]; then
            while IFS= read -r -d '' f; do files+=("$f"); done < <(find "fuzz/regressions/$t" -type f ! -name '*.md' -print0 | sort -z)
        fi
        [ ${#files[@]} -eq 0 ] && continue
        if ! run_fuzz "$t" "${files[@]}" > "$build/regressions-$t.log" 2>&1; then
            cat "$build/regressions-$t.log" >&2
            echo "fuzz: a regression input of $t fails again" >&2
            exit 1
        fi
        echo "fuzz: $t: ${#files[@]} regression inputs pass"
    done
}

# Runs one target for the given seconds from its seed corpus; new inputs go
# to the work corpus, a crash input to artifacts/. Prints what it reached.
run_target() {
    local t=$1 seconds=$2 work=$build/corpus/$1 art=$build/artifacts/$1/
    mkdir -p "$work" "$art"
    local log=$build/fuzz-$t.log
    if ! run_fuzz "$t" "$work" "fuzz/corpus/$t" -max_total_time="$seconds" -print_final_stats=1 \
            -timeout=20 -rss_limit_mb=2048 -artifact_prefix="$art" > "$log" 2>&1; then
        tail -60 "$log" >&2
        echo "fuzz: $t found a fault; the input is in $art" >&2
        return 1
    fi
    local execs cov corp
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    corp=$(find "$work" -type f | wc -l)
    echo "fuzz: $t: ${execs:-?} executions in ${seconds}s, coverage ${cov:-?} edges, work corpus $corp inputs"
}

build_all
case $mode in
build) ;;
smoke)
    replay_regressions
    for t in "${targets[@]}"; do run_target "$t" "${FUZZ_SMOKE_SECONDS:-15}"; done
    ;;
full)
    replay_regressions
    status=0
    for t in "${targets[@]}"; do run_target "$t" "${FUZZ_SECONDS:-600}" || status=1; done
    exit $status
    ;;
*)
    echo "usage: $0 smoke|full|build" >&2
    exit 2
    ;;
esac
