#!/usr/bin/env bash
# The library's dynamic symbol table holds what a host may use and nothing
# else: the functions CorvalinApi.h declares, under their plain names, and the
# driver object's constructor. A template of the standard library that the
# driver instantiates is not among them. Run by ctest
# (HostAbi.TheDynamicSymbolsAreTheExportsOnly):
#   check-exports.sh LIBRARY CorvalinApi.h
set -euo pipefail
library=$1 api=$2
expected=$( (sed -n 's/^CORVALIN_EXPORT [^(]*[ *]\([A-Za-z]*\)(.*/\1/p' "$api"
             printf '%s\n' _ZN8CorvalinC1Ev _ZN8CorvalinC2Ev) | sort)
[ "$(wc -l <<<"$expected")" -ge 14 ] || { echo "check-exports: no exports read from $api" >&2; exit 1; }
actual=$(nm -D --defined-only "$library" | awk '{print $NF}' | sort)
if [ "$actual" != "$expected" ]; then
    echo "check-exports: $library exports what it should not, or lacks an export (< expected, > exported):" >&2
    diff <(echo "$expected") <(echo "$actual") | grep '^[<>]' | c++filt >&2
    exit 1
fi
echo "check-exports: $(wc -l <<<"$actual") symbols, the exports only"
