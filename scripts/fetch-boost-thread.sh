#!/usr/bin/env bash
# Fetches Boost.Thread's sources for the Windows build: Debian packages no Boost.Thread for
# mingw-w64, so the Windows build compiles it from Debian's own boost1.74 source package.
# apt fetches and checks the package through a private source list made from the system's own
# (deb-src in place of deb) and private index and cache folders: the system's apt configuration
# and state are left as they are.
#   scripts/fetch-boost-thread.sh [FOLDER]   (default build/deps)
set -euo pipefail
cd "$(dirname "$0")/.."
deps=${1:-build/deps}
target=$deps/boost1.74
[ -f "$target/libs/thread/src/win32/thread.cpp" ] && exit 0

work=$deps/apt
rm -rf "$work"
mkdir -p "$work/sources" "$work/lists/partial" "$work/cache/archives/partial" "$work/download"
work=$(cd "$work" && pwd)
shopt -s nullglob
for f in /etc/apt/sources.list.d/*.sources; do
  sed -E 's/^Types:.*/Types: deb-src/' "$f" > "$work/sources/$(basename "$f")"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" > "$work/sources/$(basename "$f")"
done
apt_options=(
  -o Dir::Etc::SourceList=/dev/null
  -o Dir::Etc::SourceParts="$work/sources"
  -o Dir::State::Lists="$work/lists"
  -o Dir::Cache="$work/cache"
  -o Debug::NoLocking=1
)
# apt's download user may not reach a folder of this tree; root downloads as apt would otherwise.
[ "$(id -u)" -eq 0 ] && apt_options+=(-o APT::Sandbox::User=root)
apt-get "${apt_options[@]}" -qq update
(cd "$work/download" && apt-get "${apt_options[@]}" -qq source --download-only boost1.74)
orig=("$work"/download/boost1.74_*.orig.tar.*)
[ ${#orig[@]} -eq 1 ] || { echo "no boost1.74 source archive was fetched" >&2; exit 1; }
rm -rf "$target.part"
mkdir -p "$target.part"
tar -xf "${orig[0]}" -C "$target.part" --strip-components=1 --wildcards '*/libs/thread/src/*'
mv "$target.part" "$target"
rm -rf "$work"
