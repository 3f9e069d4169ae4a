#!/usr/bin/env bash
# make windows: Corvalin.dll for 32-bit Windows, cross-built with MinGW from
# the same sources, its tests run under Wine, and the zip a Windows user gets.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/windows-env.sh
build=${WIN_BUILD:-build-win32}
jobs=${JOBS:-$(nproc)}
linux_build=${BUILD:-build}
[[ $linux_build = /* ]] || linux_build=$PWD/$linux_build

bash scripts/windows-deps.sh

emulator="$PWD/scripts/windows-run.sh;$win_wineprefix;$win_qt_dir/bin"
for dll in $(win_runtime_dlls); do emulator+=";$(dirname "$dll")"; done
emulator+=";--"
sim=$linux_build/bin/corvalin-sim
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw32.cmake" \
  -DCMAKE_PREFIX_PATH="$win_qt_dir;$win_gtest_dir" -DCMAKE_CROSSCOMPILING_EMULATOR="$emulator" \
  -DCORVALIN_SIM_PROGRAM="$sim" > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" -- --no-print-directory
(cd "$build" && ctest --output-on-failure -j "$jobs")

# The zip: the DLL and what it needs at run time, the public headers, the
# notes and the host example, built and as source.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=corvalin-$version-win32
stage=$build/dist/$name
rm -rf "$build/dist" && mkdir -p "$stage/include/corvalin" "$stage/examples/host-win"
cp "$build/bin/Corvalin.dll" "$build/bin/host-win.exe" "$win_qt_dir/bin/Qt5Core.dll" $(win_runtime_dlls) "$stage/"
$win_triplet-strip --strip-debug "$stage"/*.dll "$stage/host-win.exe"
cp -L "$build"/include/corvalin/* "$stage/include/corvalin/"
cp docs/README-windows.md "$stage/README-windows.md"
cp examples/host-win/main.cpp "$stage/examples/host-win/"
mkdir -p dist
rm -f "dist/$name.zip"
(cd "$build/dist" && zip -q -X -r "$OLDPWD/dist/$name.zip" "$name")

# What a user unpacks must run by itself: the example from the unpacked zip,
# with no other DLL folder on its path, against the simulator.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
unzip -q "dist/$name.zip" -d "$unpacked"
# The example is also rebuilt there as its README says, with only Qt's headers added.
(cd "$unpacked/$name" && $win_cxx -std=c++17 -I include -isystem "$win_qt_dir/include" -isystem "$win_qt_dir/include/QtCore" \
  examples/host-win/main.cpp Qt5Core.dll -o host-win-rebuilt.exe)
for exe in host-win.exe host-win-rebuilt.exe; do
  bash examples/host-win/poll-sim-test.sh "$unpacked/$name/$exe" "$sim" \
    "$PWD/scripts/windows-run.sh" "$win_wineprefix" -- > "$unpacked/check.log" 2>&1 \
    || { cat "$unpacked/check.log"; echo "windows: $exe from dist/$name.zip failed" >&2; exit 1; }
done
echo "windows: dist/$name.zip ($(unzip -Z1 "dist/$name.zip" | grep -vc '/$') files); its host example polled the simulator"
