#!/usr/bin/env bash
# Makes the MinGW builds of QtCore and GoogleTest that the Windows build links,
# once, into the cache folder; later runs find them there and do nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/windows-env.sh"
jobs=${JOBS:-$(nproc)}

die() { echo "windows: $*" >&2; exit 1; }
[ -x "$win_cxx" ] || die "$win_cxx is missing (scripts/bootstrap.sh installs it)"
[ -n "$win_qt_version" ] || die "the Linux Qt (libqt5core5a:i386) is not installed, so there is no Qt version to match"

mkdir -p "$win_cache"
# Several builds may share the cache: one maker at a time.
exec 8>"$win_cache/.lock"
flock 8

# deb-src lines for the machine's own Debian archives, from its apt sources
# (both the one-line and the deb822 form), for the release it runs.
deb_src_lines() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || return 0
  local files=() f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do [ -f "$f" ] && files+=("$f"); done
  [ ${#files[@]} -eq 0 ] || awk -v cn="$codename" '
    $1 == "deb" {
      i = 2; opts = ""
      if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) { opts = opts $i " "; i++ } opts = opts $i " "; i++ }
      suite = $(i + 1)
      if (suite == cn || index(suite, cn "-") == 1) { $1 = "deb-src"; print }
    }' "${files[@]}"
  files=()
  for f in /etc/apt/sources.list.d/*.sources; do [ -f "$f" ] && files+=("$f"); done
  [ ${#files[@]} -eq 0 ] || awk -v cn="$codename" '
    function flush(   n, s, m, u, i, j, opt) {
      if (types ~ /(^| )deb( |$)/ && tolower(enabled) != "no" && uris != "") {
        opt = signed ~ /^\// ? "[signed-by=" signed "] " : ""
        n = split(suites, s, " "); m = split(uris, u, " ")
        for (i = 1; i <= n; i++)
          if (s[i] == cn || index(s[i], cn "-") == 1)
            for (j = 1; j <= m; j++) print "deb-src " opt u[j] " " s[i] " " comps
      }
      types = uris = suites = comps = signed = enabled = ""
    }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^[ \t]/ { next }
    {
      key = tolower($1); sub(/:$/, "", key)
      val = $0; sub(/^[^:]*:[ \t]*/, "", val)
      if (key == "types") types = val; else if (key == "uris") uris = val
      else if (key == "suites") suites = val; else if (key == "components") comps = val
      else if (key == "signed-by") signed = val; else if (key == "enabled") enabled = val
    }
    END { flush() }' "${files[@]}"
}

# Fetches Debian's Qt base source package, of the Linux Qt's version, with a
# private sources list and lists folder so that the machine's apt setup stays as it is.
fetch_qt_source() {
  local src=$win_cache/src/qtbase-$win_qt_version apt=$win_cache/apt
  ls "$src"/*.dsc >/dev/null 2>&1 && return 0
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$src.part"
  deb_src_lines > "$apt/sources.list"
  [ -s "$apt/sources.list" ] || die "found no Debian archive in the apt sources to fetch the Qt source package from"
  local opts=(-q -o Dir::Etc::sourcelist="$apt/sources.list" -o Dir::Etc::sourceparts="$apt/parts"
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Sandbox::User="$(id -un)")
  echo "windows: fetching the source package qtbase-opensource-src=$win_qt_version"
  if ! apt-get "${opts[@]}" update > "$apt/update.log" 2>&1 \
     || ! (cd "$src.part" && apt-get "${opts[@]}" source --download-only "qtbase-opensource-src=$win_qt_version") \
          > "$apt/source.log" 2>&1; then
    cat "$apt/update.log" "$apt/source.log" 2>/dev/null | tail -n 20 >&2
    die "could not fetch the source package qtbase-opensource-src=$win_qt_version with these entries:
$(cat "$apt/sources.list")"
  fi
  rm -rf "$src" && mv "$src.part" "$src"
}

build_qt() {
  [ -f "$win_qt_dir/.complete" ] && return 0
  fetch_qt_source
  local work=$win_cache/work-qt
  rm -rf "$work" "$win_qt_dir" && mkdir -p "$work"
  echo "windows: building QtCore $win_qt_version for MinGW into $win_qt_dir (a few minutes, once)"
  local started=$SECONDS
  dpkg-source -x "$win_cache/src/qtbase-$win_qt_version"/*.dsc "$work/qtbase" > "$work/unpack.log" 2>&1 \
    || { tail -n 20 "$work/unpack.log" >&2; die "could not unpack the Qt source package"; }
  mkdir -p "$work/build"
  (cd "$work/build" && MAKEFLAGS=-j$jobs "$work/qtbase/configure" -prefix "$win_qt_dir" "${win_qt_configure[@]}") \
    > "$work/configure.log" 2>&1 || { tail -n 40 "$work/configure.log" >&2; die "Qt's configure failed (log: $work/configure.log)"; }
  (cd "$work/build" && make -j"$jobs" && make install) > "$work/build.log" 2>&1 \
    || { tail -n 40 "$work/build.log" >&2; die "the QtCore build failed (log: $work/build.log)"; }
  printf '%s\n' "$win_qt_version" "${win_qt_configure[@]}" > "$win_qt_dir/.complete"
  rm -rf "$work"
  echo "windows: QtCore built in $((SECONDS - started)) s"
}

build_gtest() {
  [ -f "$win_gtest_dir/.complete" ] && return 0
  local work=$win_cache/work-gtest
  rm -rf "$work" "$win_gtest_dir"
  echo "windows: building GoogleTest $win_gtest_version for MinGW into $win_gtest_dir"
  cmake -S /usr/src/googletest -B "$work" -DCMAKE_TOOLCHAIN_FILE="$here/../cmake/mingw32.cmake" \
    -DCMAKE_INSTALL_PREFIX="$win_gtest_dir" "${win_gtest_configure[@]}" > "$work.log" 2>&1 \
    && cmake --build "$work" -j "$jobs" >> "$work.log" 2>&1 \
    && cmake --install "$work" >> "$work.log" 2>&1 \
    || { tail -n 40 "$work.log" >&2; die "the GoogleTest build failed"; }
  printf '%s\n' "$win_gtest_version" "${win_gtest_configure[@]}" > "$win_gtest_dir/.complete"
  rm -rf "$work" "$work.log"
}

build_qt
build_gtest
