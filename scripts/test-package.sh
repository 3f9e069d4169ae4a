#!/usr/bin/env bash
# The product as an integrator gets it (run by `make test` after the suite):
#   1. cmake --install into a throw-away prefix: the files, the SONAME;
#   2. examples/host built against that prefix with find_package(Corvalin)
#      and with pkg-config, each run against the installed corvalin-sim, and
#      the installed corvalin-poll run with its own simulator;
#   3. the Debian package (CPack): its control data, lintian's view, an
#      apt-get simulation of installing it on this machine, then a real dpkg
#      install into a scratch root, the same builds and runs against it, its stripped programs and
#      library free of the build machine's folders, and its purge, after
#      which nothing of it may remain.
# Nothing outside a temporary folder is touched: installing on this machine
# for real would race other builds sharing it.
# BUILD (default build) is the configured and built i386 tree.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BUILD:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
work=$(mktemp -d /tmp/corvalin-package.XXXXXX)
sim_pid=
cleanup() {
    [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "package: FAILED: $*" >&2; exit 1; }
multiarch=i386-linux-gnu
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
major=${version%%.*}

# The files every install must hold, relative to its prefix.
expected_files() {
    cat <<LIST
bin/corvalin-poll
bin/corvalin-replay
bin/corvalin-sim
include/corvalin/Corvalin
include/corvalin/CorvalinApi.h
include/corvalin/CorvalinGlobal.h
include/corvalin/HostRecords.h
lib/$multiarch/cmake/Corvalin/CorvalinConfig.cmake
lib/$multiarch/cmake/Corvalin/CorvalinConfigVersion.cmake
lib/$multiarch/cmake/Corvalin/CorvalinTargets.cmake
lib/$multiarch/libCorvalin.so
lib/$multiarch/libCorvalin.so.$major
lib/$multiarch/libCorvalin.so.$version
lib/$multiarch/pkgconfig/corvalin.pc
share/corvalin/wireshark/corvalin.lua
share/doc/corvalin/changelog.gz
share/doc/corvalin/copyright
LIST
}

check_install() {   # prefix
    local prefix=$1 f
    while read -r f; do
        [ -e "$prefix/$f" ] || fail "$prefix/$f is missing"
    done < <(expected_files)
    local soname
    soname=$(objdump -p "$prefix/lib/$multiarch/libCorvalin.so.$version" | awk '$1 == "SONAME" {print $2}')
    [ "$soname" = "libCorvalin.so.$major" ] || fail "SONAME is '$soname', not libCorvalin.so.$major"
    [ "$(readlink "$prefix/lib/$multiarch/libCorvalin.so")" = "libCorvalin.so.$major" ] \
        || fail "libCorvalin.so does not point at libCorvalin.so.$major"
    local said
    said=$(zcat "$prefix/share/doc/corvalin/changelog.gz" | dpkg-parsechangelog -l - -S Version)
    [ "$said" = "$version" ] || fail "the changelog's latest entry is $said, the package is $version"
    local program
    for program in corvalin-poll corvalin-sim; do
        said=$("$prefix/bin/$program" --version) || fail "$program --version failed"
        [ "$said" = "$program $version" ] || fail "$program --version says '$said', the package is $version"
    done
}

# The example host both ways against an installed prefix.
build_examples() {   # prefix, name
    local prefix=$1 name=$2
    cmake -S examples/host -B "$work/$name-cmake" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386.cmake" \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON \
        > "$work/$name-cmake.log" 2>&1 || { cat "$work/$name-cmake.log"; fail "find_package(Corvalin) build ($name)"; }
    cmake --build "$work/$name-cmake" >> "$work/$name-cmake.log" 2>&1 \
        || { cat "$work/$name-cmake.log"; fail "find_package(Corvalin) build ($name)"; }
    # The commands examples/host/README.md gives, with the prefix before the
    # system's i386 folder, in a shell where no pkg-config path is set.
    local commands
    commands=$(sed -n '/^With pkg-config/,/^Then/s/^    //p' examples/host/README.md \
        | sed -e "s|=/usr/lib/$multiarch/pkgconfig|=$prefix/lib/$multiarch/pkgconfig:/usr/lib/$multiarch/pkgconfig|" \
              -e "s|-o example-host|-Wl,-rpath,$prefix/lib/$multiarch -o $work/$name-pkgconfig|")
    grep -q "pkg-config --cflags --libs corvalin" <<<"$commands" || fail "no pkg-config build in examples/host/README.md"
    env -u PKG_CONFIG_PATH -u PKG_CONFIG_LIBDIR bash -euc "$commands" > "$work/$name-pkgconfig.log" 2>&1 \
        || { echo "$commands"; cat "$work/$name-pkgconfig.log"; fail "pkg-config build as examples/host/README.md says ($name)"; }
}

# Runs an example host against the prefix's simulator and checks what it says.
run_example() {   # program, prefix
    local program=$1 prefix=$2 out=$work/sim.out port=
    "$prefix/bin/corvalin-sim" --no-life --init examples/host/device.json > "$out" 2> "$work/sim.err" &
    sim_pid=$!
    for _ in $(seq 100); do
        port=$(sed -n 's/.*serving on \(.*\)$/\1/p' "$out")
        [ -n "$port" ] && break
        sleep 0.05
    done
    [ -n "$port" ] || { cat "$work/sim.err"; fail "the installed corvalin-sim did not start"; }
    local said
    said=$(timeout 30 "$program" "$port") || { echo "$said"; fail "${program##*/} failed"; }
    kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=
    [ "$said" = $'level = 1234\nlevel = 4321 after writing 4321' ] \
        || { echo "$said"; fail "${program##*/} read wrong values"; }
}

run_poll() {   # prefix
    local said
    said=$(timeout 30 "$1/bin/corvalin-poll" examples/demo-vars.json --count 40 --plain --sim-args "--no-life" 2>&1) \
        || { echo "$said"; fail "the installed corvalin-poll failed"; }
    grep -q '40 exchanges' <<<"$said" || { echo "$said"; fail "the installed corvalin-poll made no 40 exchanges"; }
}

# A port that cannot be opened is named, with the reason, not taken for a
# bad command line.
refuse_port() {   # program
    local status=0 said
    said=$(LC_ALL=C "$1" "$work/no-such-port" 2>&1) || status=$?
    [ "$status" = 2 ] && [ "$said" = "example-host: cannot open $work/no-such-port: No such file or directory" ] \
        || { echo "$said"; fail "${1##*/} with a missing port exited $status"; }
}

try_prefix() {   # prefix, name
    check_install "$1"
    build_examples "$1" "$2"
    run_example "$work/$2-cmake/example-host" "$1"
    run_example "$work/$2-pkgconfig" "$1"
    refuse_port "$work/$2-pkgconfig"
    run_poll "$1"
}

# 1 and 2: cmake --install.
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
try_prefix "$prefix" prefix
echo "package: cmake --install: libCorvalin.so.$version (SONAME libCorvalin.so.$major), headers, programs," \
     "CMake and pkg-config files; the example host built both ways and run against the simulator"

# 3. The Debian package.
(cd "$build" && cpack -G DEB -B "$work/deb" > "$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/deb/corvalin_*_i386.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { cat "$work/cpack.log"; fail "no corvalin_*_i386.deb"; }
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = corvalin ] && [ "$(field Architecture)" = i386 ] && [ "$(field Version)" = "$version" ] \
    || fail "control data: $(field Package) $(field Architecture) $(field Version)"
grep -q 'libqt5core5a' <<<"$(field Depends)" || fail "Depends lacks Qt's core library: $(field Depends)"
grep -qw 'qtbase5-dev' <<<"$(field Suggests)" || fail "Suggests lacks the Qt headers a host builds with: $(field Suggests)"

# What a Debian reviewer runs first: lintian finds no error or warning in it
# but these, which stay as they are:
#   bogus-mail-host*                        the contact address (Maintainer and
#                                           changelog) is not a real one yet;
#   package-name-doesnt-match-sonames,      one package, not a libCorvalin1 and
#   link-to-shared-library-in-wrong-package a -dev beside it;
#   no-manual-page                          the programs' --help and docs/;
#   maintscript-calls-ldconfig              CPack's postinst and postrm.
# Nor, among its notes, one of a program or library built without the
# distribution's hardening (hardening-no-fortify-functions, -bindnow, ...) or
# without 64-bit file offsets (binary-file-built-without-LFS-support).
lint=$(lintian --fail-on error,warning --display-info --display-experimental --tag-display-limit 0 --suppress-tags \
    bogus-mail-host,bogus-mail-host-in-debian-changelog,package-name-doesnt-match-sonames,link-to-shared-library-in-wrong-package,no-manual-page,maintscript-calls-ldconfig \
    "$deb" 2>&1) || { echo "$lint"; fail "lintian finds errors or warnings in the package"; }
! grep -qE ' (hardening-|binary-file-built-without-LFS-support)' <<<"$lint" \
    || { echo "$lint"; fail "lintian finds files of the package built without hardening or large file support"; }

# apt-get's view of installing it here: it resolves, and removes nothing.
sim=$(apt-get install -s --no-install-recommends "$deb" 2>&1) || { echo "$sim"; fail "apt-get cannot install the package"; }
grep -q '^Inst corvalin[: ]' <<<"$sim" || { echo "$sim"; fail "apt-get would not install corvalin"; }
! grep -q '^Remv ' <<<"$sim" || { echo "$sim"; fail "installing the package would remove packages"; }

# A real install into a scratch root with its own dpkg database. The root
# holds only this package, so its dependencies are the machine's (checked
# above), not the scratch root's.
scratch=$work/root
mkdir -p "$scratch/var/lib/dpkg/info" "$scratch/var/lib/dpkg/updates" "$scratch/var/lib/dpkg/triggers"
touch "$scratch/var/lib/dpkg/status" "$scratch/var/lib/dpkg/available"
# Its maintainer scripts run outside the scratch root (dpkg cannot chroot
# into a root without a shell); the one command they run, ldconfig, would
# rebuild this machine's library cache, so a stand-in records the calls.
mkdir -p "$work/shim"
printf '#!/bin/sh\necho "ldconfig $*" >> "%s"\n' "$work/ldconfig.calls" > "$work/shim/ldconfig"
chmod +x "$work/shim/ldconfig"
dpkg_scratch() {
    PATH="$work/shim:$PATH" dpkg --root="$scratch" --force-not-root --force-script-chrootless --force-depends "$@"
}
dpkg --root="$scratch" --add-architecture i386
dpkg_scratch -i "$deb" > "$work/dpkg-install.log" 2>&1 || { cat "$work/dpkg-install.log"; fail "dpkg -i"; }
[ "$(dpkg-query --admindir="$scratch/var/lib/dpkg" -W -f='${Status}' corvalin)" = "install ok installed" ] \
    || fail "corvalin is not installed in the scratch root"
try_prefix "$scratch/usr" deb
# Its programs and library are stripped, and no installed file names the
# source or build folder of the machine that built it.
while read -r f; do
    case $(file -b "$scratch/$f") in
        ELF*'not stripped'*) fail "the package's /$f is not stripped" ;;
    esac
done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./||; /[^/]$/p')
here=$(grep -rlF -e "$(cd "$root" && pwd -P)" -e "$(cd "$build" && pwd -P)" "$scratch/usr" || true)
[ -z "$here" ] || { echo "$here"; fail "installed files name the build machine's source or build folder"; }
# The systemd unit of the examples starts the program where the package puts it.
unit="$root/examples/systemd/corvalin-gateway@.service"
program=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
[ -x "$scratch$program" ] || fail "the systemd unit starts $program, which the package does not install"
dpkg_scratch --purge corvalin > "$work/dpkg-purge.log" 2>&1 || { cat "$work/dpkg-purge.log"; fail "dpkg --purge"; }
[ "$(grep -c '^ldconfig' "$work/ldconfig.calls" 2>/dev/null)" = 2 ] \
    || fail "the maintainer scripts did not run ldconfig once at install and once at removal"
left=$(find "$scratch" -mindepth 1 -not -path "$scratch/var*" | head -20)
[ -z "$left" ] || { echo "$left"; fail "files left after the purge"; }
status=$(dpkg-query --admindir="$scratch/var/lib/dpkg" -W -f='${Status}' corvalin 2>/dev/null || true)
[ -z "$status" ] || [[ $status = *not-installed ]] || fail "the scratch root's dpkg still has corvalin: $status"
echo "package: $(basename "$deb"): installable here (apt-get simulation), installed in a scratch root, the" \
     "example host built both ways and run against it, purged without a trace"
