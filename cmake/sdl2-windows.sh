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

# The source package comes through apt with source entries derived from this
# machine's own apt sources (each binary entry turned into a source entry),
# kept in a directory of our own and used for this download only: the
# system's configuration and package lists are left alone.
src=$(find "$work" -maxdepth 2 -name SDL2Config.cmake.in -path '*libsdl2-*' -printf '%h\n' 2>/dev/null | head -1)
if [ -z "$src" ]; then
  apt_dir=$work/apt
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  n=0
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' "$f" > "$apt_dir/sources.list.d/src$n.list"
    n=$((n + 1))
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed 's/^Types:.*/Types: deb-src/' "$f" > "$apt_dir/sources.list.d/src$n.sources"
    n=$((n + 1))
  done
  opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
        -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "APT::Sandbox::User=root")
  echo "Fetching SDL2's source package"
  # A source entry that has no sources behind it (not every repository
  # publishes them) only warns; the download below says whether SDL2 came.
  apt-get "${opts[@]}" -qq update || true
  (cd "$work" && apt-get "${opts[@]}" -qq source libsdl2 >/dev/null)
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
