# Settings shared by the Windows scripts (sourced, not run): where the cross
# builds of QtCore and GoogleTest are cached, and the lines they are made with.

win_home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
win_cache=${CORVALIN_WIN_CACHE:-$win_home/.cache/corvalin}
win_triplet=i686-w64-mingw32
win_cxx=/usr/bin/$win_triplet-g++-posix
# The Linux build's Qt: the Windows QtCore is made from the same Debian source version.
win_qt_version=$(dpkg-query -W -f='${Version}' libqt5core5a:i386 2>/dev/null || true)

# QtCore alone, for MinGW: no GUI, no system libraries that MinGW lacks, and
# none of the other modules of the base package.
win_qt_configure=(
  -xplatform win32-g++ -device-option CROSS_COMPILE=$win_triplet-
  -release -shared -opensource -confirm-license
  -no-gui -no-widgets -no-opengl -no-dbus -no-icu -no-openssl -qt-zlib -qt-pcre
  -no-feature-network -no-feature-sql -no-feature-xml -no-feature-testlib -no-feature-concurrent
  -nomake examples -nomake tests -nomake tools
)

win_gtest_version=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || true)
win_gtest_configure=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=ON
)

# A changed version, configure line or compiler gives a new folder, so it is built anew.
win_key() {
  printf '%s\n' "$@" "$($win_cxx --version | head -1)" | sha256sum | cut -c1-12
}
win_qt_dir=$win_cache/qt-$win_qt_version-$(win_key "$win_qt_version" "${win_qt_configure[@]}")
win_gtest_dir=$win_cache/gtest-$win_gtest_version-$(win_key "$win_gtest_version" "${win_gtest_configure[@]}")
win_wineprefix=$win_cache/wine
# The compiler's runtime, which every DLL and program built with it needs.
win_runtime_dlls() {
  local f
  for f in libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll; do
    realpath "$($win_cxx -print-file-name=$f)"
  done
}
