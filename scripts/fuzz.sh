#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang for i386 (AddressSanitizer
# and UndefinedBehaviorSanitizer on) and runs them.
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
targets=(datacom exports rebuild)

qt_inc=/usr/include/i386-linux-gnu/qt5
qt_lib=/usr/lib/i386-linux-gnu/libQt5Core.so
cxx=${FUZZ_CXX:-clang++}
flags=(-m32 -std=c++17 -fPIC -g -O1 -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -I"$qt_inc" -I"$qt_inc/QtCore" -DQT_NO_DEBUG)

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=1:detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

build_all() {
    mkdir -p "$build/obj" "$build/bin"
    local sources=(driver/AddressParser.cpp protocol/*.cpp cache/*.cpp varlist/*.cpp
                   driver/CorvalinDriver.cpp driver/Scheduler.cpp driver/ReplyHandler.cpp driver/RegisterData.cpp)
    local objs=() pids=() src obj
    for src in "${sources[@]}"; do
        obj=$build/obj/$(echo "${src%.cpp}" | tr / _).o
        objs+=("$obj")
        if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ -n "$(find driver protocol cache varlist -name '*.h' -newer "$obj" | head -1)" ]; then
            rm -f "$obj"
            "$cxx" "${flags[@]}" -c "$src" -o "$obj" &
            pids+=($!)
            if [ ${#pids[@]} -ge "$jobs" ]; then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
        fi
    done
    for pid in "${pids[@]}"; do wait "$pid"; done
    local t bin
    pids=()
    for t in "${targets[@]}"; do
        bin=$build/bin/fuzz_$t
        if [ ! -f "$bin" ] || [ -n "$(find fuzz "${objs[@]}" -newer "$bin" \( -name '*.cpp' -o -name '*.h' -o -name '*.o' \) | head -1)" ]; then
            rm -f "$bin"
            "$cxx" "${flags[@]}" "fuzz/fuzz_$t.cpp" "${objs[@]}" "$qt_lib" -o "$bin" &
            pids+=($!)
        fi
    done
    for pid in "${pids[@]}"; do wait "$pid"; done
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
        if ! "$build/bin/fuzz_$t" "${files[@]}" > "$build/regressions-$t.log" 2>&1; then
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
    if ! "$build/bin/fuzz_$t" "$work" "fuzz/corpus/$t" -max_total_time="$seconds" -print_final_stats=1 \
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
