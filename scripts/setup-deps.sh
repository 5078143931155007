#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need.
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
  gdb
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
