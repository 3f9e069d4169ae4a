#!/usr/bin/env bash
# Installs what the build, the tests and the demo need on a Debian machine, and nothing when it is all there.
set -euo pipefail

packages=(
  build-essential cmake make pkg-config g++-multilib dpkg-dev file
  qtbase5-dev:i386
  libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386 libmodbus-dev:i386
  clang libclang-rt-14-dev clang-format
  qtbase5-dev:amd64 libgtest-dev:amd64 libgmock-dev:amd64
  valgrind socat libc6-dbg:i386
  libpcap-dev:i386 tshark
  libmosquitto-dev:i386 mosquitto mosquitto-clients openssl
  libcivetweb-dev:i386 chromium curl
  gnuplot-nox strace lintian
)

# The Windows build (scripts/windows.sh): the MinGW cross compiler with posix
# threads, Wine to run its programs, and what fetches and unpacks Qt's source
# package and makes the zip. A second install, on top of the set above.
windows_packages=(g++-mingw-w64-i686-posix wine wine32:i386 dpkg-dev xz-utils zip unzip)

missing_of() {
  local p
  # A name without an architecture may match several installed copies (one line each).
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -qx 'install ok installed' || echo "$p"
  done
}
mapfile -t missing < <(missing_of "${packages[@]}")
mapfile -t windows_missing < <(missing_of "${windows_packages[@]}")
# Node.js and npm for the browser test: the machine's own when it has them.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

# The browser test's driver from the npm registry, at the version the lockfile
# pins; it never downloads a browser (the test uses Debian's chromium).
npm_packages() {
  local dir=tests/web
  cd "$(dirname "${BASH_SOURCE[0]}")/.."
  local want have
  want=$(sed -n '/"node_modules\/playwright-core"/,/}/s/.*"version": "\(.*\)".*/\1/p' "$dir/package-lock.json")
  have=$(sed -n 's/.*"version": "\(.*\)".*/\1/p' "$dir/node_modules/playwright-core/package.json" 2>/dev/null | head -1 || true)
  [ -n "$want" ] && [ "$want" = "$have" ] && return 0
  echo "bootstrap: npm ci in $dir (playwright-core $want)"
  (cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
}

if [ ${#missing[@]} -eq 0 ] && [ ${#windows_missing[@]} -eq 0 ]; then
  npm_packages
  exit 0
fi

echo "bootstrap: installing ${missing[*]} ${windows_missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "bootstrap: missing packages and not root; install them as root: ${missing[*]} ${windows_missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# Several builds may bootstrap at once: one at a time, and wait for dpkg's own lock.
exec 9>/var/lock/corvalin-bootstrap.lock
flock 9
apt_opts=(-o DPkg::Lock::Timeout=1200)
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
apt-get "${apt_opts[@]}" update -q
[ ${#missing[@]} -eq 0 ] || apt-get "${apt_opts[@]}" install -y -q --no-install-recommends "${missing[@]}"
[ ${#windows_missing[@]} -eq 0 ] || apt-get "${apt_opts[@]}" install -y -q --no-install-recommends "${windows_missing[@]}"
npm_packages
