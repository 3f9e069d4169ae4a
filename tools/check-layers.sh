#!/usr/bin/env bash
# Checks that every quoted include follows the layers: a module includes
# only the modules below it, root-relative; the public headers are reached
# as corvalin/NAME; the host, the host-view tests and the examples see the
# public headers and nothing else of the driver (the host's tests may also
# use the simulated device); the simulator sees only itself. The host and the
# simulator may both use tools/web, the web panels' HTTP plumbing. Prints each include that breaks a rule and fails if there is one.
set -euo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
cd "$root"

public="Corvalin CorvalinApi.h CorvalinGlobal.h HostRecords.h"
bad=0

# allowed FILE INCLUDE: whether FILE may include "INCLUDE".
allowed() {
    local file=$1 inc=$2 dir=${1%/*} top=${1%%/*}
    case $inc in
        ../* | */../* | ./*) return 1 ;;
    esac
    local base=${file##*/}
    if [ "$dir" = driver ] && [[ " $public " = *" $base "* ]]; then
        [[ " $public " = *" $inc "* ]]
        return
    fi
    case $inc in
        driver/Corvalin | driver/CorvalinApi.h | driver/CorvalinGlobal.h | driver/HostRecords.h) return 1 ;;
    esac
    case $top in
        protocol) [[ $inc = corvalin/* || $inc = protocol/* ]] ;;
        cache) [[ $inc = corvalin/* || $inc = protocol/* || $inc = cache/* ]] ;;
        varlist) [[ $inc = corvalin/* || $inc = driver/AddressParser.h || $inc = varlist/* ]] ;;
        driver) [[ $inc = corvalin/* || $inc =~ ^(protocol|cache|varlist|driver)/ ]] ;;
        # Both may use the web panels' HTTP plumbing, which knows neither.
        sim) [[ ( $inc != */* && ( -e sim/$inc || -e $dir/$inc ) ) || ( $inc = web/* && -e sim/$inc ) \
                || ( $inc = tools/web/* && -e $inc ) ]] ;;
        host) [[ $inc = corvalin/* || ( $inc != */* && ( -e host/$inc || -e $dir/$inc ) ) \
                 || ( $inc = web/* && -e host/$inc ) || ( $inc = tools/web/* && -e $inc ) ]] ;;
        examples) [[ $inc = corvalin/* || ( $inc != */* && -e $dir/$inc ) ]] ;;
        tests)
            case $dir in
                # The host's tests may answer it with the simulated device.
                tests/host) [[ $inc = corvalin/* || ( $inc != */* && ( -e host/$inc || -e tests/host/$inc || -e sim/$inc ) ) ]] ;;
                tests/hostabi | tests/e2e) [[ $inc = corvalin/* || ( $inc != */* && -e $dir/$inc ) ]] ;;
                *) [[ ( $inc = */* && -e $inc ) || $inc = corvalin/* || ( $inc != */* && ( -e $dir/$inc || -e sim/$inc ) ) ]] ;;
            esac ;;
        *) [[ ( $inc = */* && -e $inc ) || $inc = corvalin/* || ( $inc != */* && -e $dir/$inc ) ]] ;;
    esac
}

while IFS= read -r file; do
    while IFS=: read -r line inc; do
        if ! allowed "$file" "$inc"; then
            echo "$file:$line: #include \"$inc\" crosses the layers"
            bad=1
        fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" | sed 's/^\([0-9]*\):.*"\([^"]*\)".*/\1:\2/')
done < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.cpp' 'driver/Corvalin' 2>/dev/null \
         || find . -path ./build\* -prune -o \( -name '*.h' -o -name '*.cpp' \) -print | sed 's|^\./||')

[ $bad = 0 ] && echo "layers: every include follows the layers"
exit $bad
