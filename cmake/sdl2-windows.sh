#!/usr/bin/env bash
# Builds SDL2 for 64-bit Windows, once, from Debian's SDL2 source package with
# the MinGW-w64 cross compiler, and installs it under <work dir>/prefix.  A
# finished build is reused: later calls return at once.
#   cmake/sdl2-windows.sh <work dir>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 1 ] || { echo "usage: $0 <work dir>" >&2; exit 2; }
mkdir -p "$1"
work=$(cd "$1" && pwd)
prefix=$work/prefix
[ -f "$prefix/.complete" ] && exit 0

# The source package comes through apt with source entries of our own
# (cmake/apt-sources.sh).
. "$root/cmake/apt-sources.sh"
src=$(find "$work" -maxdepth 2 -name SDL2Config.cmake.in -path '*libsdl2-*' -printf '%h\n' 2>/dev/null | head -1)
if [ -z "$src" ]; then
  apt_dir=$work/apt
  echo "Fetching SDL2's source package"
  apt_source_options "$apt_dir"
  (cd "$work" && apt-get "${apt_opts[@]}" -qq source libsdl2 >/dev/null)
  src=$(find "$work" -maxdepth 2 -name SDL2Config.cmake.in -path '*libsdl2-*' -printf '%h\n' | head -1)
  [ -n "$src" ] || { echo "SDL2's source package did not unpack" >&2; exit 1; }
fi

echo "Building SDL2 for Windows from $(basename "$src")"
cmake -S "$src" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF >/dev/null
cmake --build "$work/build" -j"${JADEKITE_JOBS:-$(nproc)}" >/dev/null
cmake --install "$work/build" >/dev/null
touch "$prefix/.complete"
