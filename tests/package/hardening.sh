#!/usr/bin/env bash
# The library and the programs as the build makes them (and the package ships
# them) carry the distribution's hardening (cmake/Hardening.cmake): a
# read-only symbol table resolved at load (RELRO, BIND_NOW), and, in the
# programs, stack guards, position independence and checked string functions.
# (The library's guard is the one of functions with character buffers, which
# are few: whether it has one says more about its code than about its flags.)
# Usage: hardening.sh LIBRARY PROGRAM...
set -u
status=0
fail() { echo "FAIL: $1: $2"; status=1; }

check() {   # kind (library or program), file
    local kind=$1 file=$2 name=${2##*/}
    readelf -lW "$file" | grep -q GNU_RELRO || fail "$name" "no RELRO segment"
    readelf -dW "$file" | grep -qE '\(BIND_NOW\)|\(FLAGS\).*\bNOW\b|\(FLAGS_1\).*\bNOW\b' \
        || fail "$name" "symbols are bound lazily (no BIND_NOW)"
    [ "$kind" = program ] || return 0
    local imports
    imports=$(readelf --dyn-syms -W "$file" | awk '$7 == "UND" {sub(/@.*/, "", $8); print $8}')
    grep -qx '__stack_chk_fail' <<<"$imports" || fail "$name" "no stack guard (__stack_chk_fail not called)"
    readelf -hW "$file" | grep -q 'Type:.*DYN' || fail "$name" "not position-independent"
    grep -qE '^__.*_chk$' <<<"$(grep -vx '__stack_chk_fail' <<<"$imports")" \
        || fail "$name" "no checked string function (_FORTIFY_SOURCE)"
}

check library "$1"
shift
for program in "$@"; do
    check program "$program"
done
[ "$status" = 0 ] && echo "hardened: the library and $# programs"
exit "$status"
