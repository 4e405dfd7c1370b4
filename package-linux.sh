#!/usr/bin/env bash
# Builds the Linux package of the program with the bundled demo game:
# dist/linux/jadekite/ and dist/jadekite-linux-x86_64.tar.gz.  It runs on a
# machine with no SDL2 and no development packages: SDL2 (built from
# Debian's source package) is inside, and the C library, OpenGL and the
# display and sound libraries SDL2 loads are all it takes from the system.
#
#   ./package-linux.sh
#
# Options: --build-dir DIR (default build-linux-package), --dist DIR
# (default dist), --host-build DIR (a Release build of this source to link
# the program from instead of building it again; its SDL2 must be the
# version the package bundles, or older).
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD

usage() { sed -n '2,13s/^# \{0,1\}//p' "$0"; }
build=build-linux-package
dist=dist
host=""
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir|--dist|--host-build)
      [ $# -ge 2 ] || { echo "$1 needs a value" >&2; exit 2; }
      case $1 in
        --build-dir) build=$2 ;;
        --dist) dist=$2 ;;
        --host-build) host=$2 ;;
      esac
      shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "Unknown option: $1" >&2; usage >&2; exit 2 ;;
  esac
done

cmake/deps.sh package
jobs=${JADEKITE_JOBS:-$(nproc)}
mkdir -p "$build" "$dist"
build=$(cd "$build" && pwd)
dist=$(cd "$dist" && pwd)
start=$(date +%s)

# 1. SDL2 from Debian's source package (built once, then reused).  The
# Windows build's unpacked source is taken when there is one.
sources=("$root/build-windows/sdl2")
[ -n "$host" ] && sources+=("$host/windows/sdl2")
cmake/sdl2-linux.sh "$build/sdl2" "${sources[@]}"
sdl2=$build/sdl2/prefix
sdl2_version() { cat "$1"/*[Vv]ersion.cmake 2>/dev/null | sed -n 's/^set(PACKAGE_VERSION "\([0-9.]*\)").*/\1/p' | head -1; }
t1=$(date +%s)

# 2. The program: linked in the host build when one is given (its objects
# are the same for any SDL2 of this version: the library it loads is the
# one in lib/), else built here against the bundled SDL2.
if [ -n "$host" ]; then
  host=$(cd "$host" && pwd)
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$host/CMakeCache.txt")
  [ "$type" = Release ] || { echo "The host build $host is a $type build: the package needs a Release one" >&2; exit 1; }
  host_sdl2=$(sed -n 's/^SDL2_DIR:PATH=//p' "$host/CMakeCache.txt")
  built_with=$(sdl2_version "$host_sdl2")
  bundled=$(sdl2_version "$sdl2/lib/cmake/SDL2")
  if [ -z "$built_with" ] || [ -z "$bundled" ]; then
    echo "Cannot tell which SDL2 the host build uses ($host_sdl2): build the package without --host-build" >&2
    exit 1
  fi
  if [ "$(printf '%s\n%s\n' "$built_with" "$bundled" | sort -V | tail -1)" != "$bundled" ]; then
    echo "The host build uses SDL2 $built_with, newer than the bundled $bundled: build the package without --host-build" >&2
    exit 1
  fi
  program=$host
else
  program=$build/program
  cmake -S . -B "$program" -DCMAKE_BUILD_TYPE=Release -DJADEKITE_TESTS=OFF -DJADEKITE_BENCH=OFF \
    -DSDL2_DIR="$sdl2/lib/cmake/SDL2" >/dev/null
fi
cmake --build "$program" -j"$jobs" --target jadekite_portable jk-icon demo_game
t2=$(date +%s)

# 3. The folder a player unpacks.
out=$dist/linux/jadekite
rm -rf "$dist/linux"
mkdir -p "$out/lib" "$out/demo"
cp "$program/jadekite_portable" "$out/jadekite"
cp -L "$sdl2/lib/libSDL2-2.0.so.0" "$out/lib/"
strip --strip-unneeded "$out/jadekite" "$out/lib/libSDL2-2.0.so.0"
chmod 0644 "$out/lib/libSDL2-2.0.so.0"
for f in "$program"/demo/data/*; do cp "$f" "$out/demo/"; done
"$program/jk-icon" "$out/jadekite.png" 256
cp cmake/linux-package/jadekite.sh cmake/linux-package/play-demo.sh cmake/linux-package/install-menu-entry.sh \
   cmake/linux-package/jadekite.desktop "$out/"
chmod 0755 "$out/jadekite.sh" "$out/play-demo.sh" "$out/install-menu-entry.sh"
# The newest C library version any of its symbols asks for.
glibc=$(objdump -T "$out/jadekite" "$out/lib/libSDL2-2.0.so.0" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' |
        sort -uV | tail -1)
sed "s/@GLIBC_MIN@/$glibc/" docs/linux-players.txt > "$out/README.txt"

tarball=$dist/jadekite-linux-x86_64.tar.gz
rm -f "$tarball"
tar -C "$dist/linux" --owner=0 --group=0 --numeric-owner --sort=name -czf "$tarball" jadekite
end=$(date +%s)

echo "SDL2: $((t1 - start)) s, program: $((t2 - t1)) s, total: $((end - start)) s"
echo "Needs glibc $glibc or newer"
echo "Wrote $out/ and $tarball ($(stat -c %s "$tarball") bytes)"
