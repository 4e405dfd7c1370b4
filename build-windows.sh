#!/usr/bin/env bash
# Builds the program for 64-bit Windows on Debian (or WSL) and packs it:
# dist/windows/ and dist/jadekite-windows.zip.
#
#   ./build-windows.sh                 the bundled demo game
#   ./build-windows.sh --data DIR      your own game (ZX.BUM and MUS.BUM in DIR)
#
# Further options: --build-dir DIR (default build-windows), --dist DIR
# (default dist), --host-build DIR (a native build to take the translator
# and the demo's data from instead of building them), --with-tests (also
# the platform layer's tests as a Windows program, win/tests/platform).
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD

usage() { sed -n '2,12s/^# \{0,1\}//p' "$0"; }
data=""
build=build-windows
dist=dist
host=""
tests=OFF
while [ $# -gt 0 ]; do
  case $1 in
    --data|--build-dir|--dist|--host-build)
      [ $# -ge 2 ] || { echo "$1 needs a value" >&2; exit 2; }
      case $1 in
        --data) data=$2 ;;
        --build-dir) build=$2 ;;
        --dist) dist=$2 ;;
        --host-build) host=$2 ;;
      esac
      shift 2 ;;
    --with-tests) tests=ON; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "Unknown option: $1" >&2; usage >&2; exit 2 ;;
  esac
done
if [ -n "$data" ]; then
  [ -d "$data" ] || { echo "No such directory: $data" >&2; exit 2; }
  data=$(cd "$data" && pwd)
fi

cmake/deps.sh windows
jobs=${JADEKITE_JOBS:-$(nproc)}
mkdir -p "$build"
build=$(cd "$build" && pwd)
start=$(date +%s)

# 1. The translator (and the demo's data) run here, so they are built natively.
if [ -z "$host" ]; then
  host=$build/host
  cmake -S . -B "$host" -DCMAKE_BUILD_TYPE=Release -DJADEKITE_TESTS=OFF -DJADEKITE_BENCH=OFF >/dev/null
  host_targets=(jk-translate)
  [ -n "$data" ] || host_targets+=(demo_game)
  cmake --build "$host" -j"$jobs" --target "${host_targets[@]}"
fi
host=$(cd "$host" && pwd)

# 2. SDL2 for Windows from Debian's source package (built once, then reused).
t0=$(date +%s)
cmake/sdl2-windows.sh "$build/sdl2"
t1=$(date +%s)

# 3. The runtime and the translated guest, cross-compiled.
game_args=(-DJADEKITE_GAME_DIR="$data")
cmake -S . -B "$build/win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DJADEKITE_TESTS=$tests -DJADEKITE_BENCH=OFF \
  -DJADEKITE_HOST_BUILD="$host" -DSDL2_DIR="$build/sdl2/prefix/lib/cmake/SDL2" "${game_args[@]}" >/dev/null
targets=(jadekite)
[ $tests = ON ] && targets+=(platform_test)
cmake --build "$build/win" -j"$jobs" --target "${targets[@]}"
t2=$(date +%s)

# 4. The folder a Windows player gets, and its zip.
out=$dist/windows
rm -rf "$out"
mkdir -p "$out"
cp "$build/win/jadekite.exe" "$build/sdl2/prefix/bin/SDL2.dll" "$out/"
x86_64-w64-mingw32-strip --strip-unneeded "$out/jadekite.exe" "$out/SDL2.dll"
if [ -z "$data" ]; then
  mkdir -p "$out/demo"
  for f in "$host"/demo/data/*; do cp "$f" "$out/demo/"; done
  # A failed start leaves the window open with its messages until a key is
  # pressed (cmd waits for the windowed program when it runs a batch file).
  printf '%s\r\n' '@echo off' 'cd /d "%~dp0"' 'jadekite.exe --data demo %*' \
    'if errorlevel 1 (' '  echo.' '  echo Jade Kite stopped: the lines above say why ^(also in jadekite_error.log^).' \
    '  pause' ')' > "$out/play-demo.bat"
fi
sed "s/\$/\r/" docs/windows-players.txt > "$out/README.txt"
zip_name=jadekite-windows.zip
rm -f "$dist/$zip_name"
(cd "$dist" && ln -sfn windows jadekite && zip -qr "$zip_name" jadekite && rm jadekite)
end=$(date +%s)

echo "SDL2: $((t1 - t0)) s, cross build: $((t2 - t1)) s, total: $((end - start)) s"
echo "Wrote $dist/windows/ and $dist/$zip_name ($(stat -c %s "$dist/$zip_name") bytes)"
