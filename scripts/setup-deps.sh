#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need, and fetches the
# sources of Boost.Thread that the Windows build compiles (scripts/fetch-boost-thread.sh).
# Runs as root, or through sudo when not root. Installs only what is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libboost1.74-dev libboost-thread1.74-dev
  libssl-dev openssl libengine-gost-openssl
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  faketime
  pcscd libpcsclite-dev
  qtbase5-dev libqt5webkit5-dev xvfb xauth fonts-dejavu-core
  clang
  gdb
  # The web servers of the pages of two sites.
  python3
  # The Windows build (x86_64 mingw-w64) and Wine, which runs its tests.
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 libwine-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    as_root=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  # Another package manager may hold the locks (two set-ups side by side): wait for them a
  # bounded time. apt waits for the dpkg lock itself; a command that still fails is tried again
  # until the time is up.
  lock_wait=${SETUP_LOCK_WAIT:-600}
  deadline=$((SECONDS + lock_wait))
  apt() {
    until "${as_root[@]}" apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@"; do
      if [ "$SECONDS" -ge "$deadline" ]; then
        echo "apt-get $1 failed; gave up after waiting ${lock_wait}s for the package locks" >&2
        return 1
      fi
      echo "apt-get $1 failed (package locks held?); trying again" >&2
      sleep 10
    done
  }
  apt update
  apt install -y --no-install-recommends "${missing[@]}"
fi

bash "$(dirname "$0")/fetch-boost-thread.sh"
