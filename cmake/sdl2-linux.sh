#!/usr/bin/env bash
# Builds SDL2 for the Linux package, once, from Debian's SDL2 source package,
# and installs it under <work dir>/prefix.  Every system library SDL2 can use
# (X11, Wayland, PulseAudio, ALSA, PipeWire, libdecor, ...) is loaded when the
# program runs, so the library itself needs only the C library; the headers
# of those libraries must be there at build time (libsdl2-dev brings them).
# An unpacked source package already in one of the other directories (the
# Windows build's, say) is used instead of fetching it again.  A finished
# build is reused: later calls return at once.
#   cmake/sdl2-linux.sh <work dir> [directory holding an unpacked source...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 <work dir> [source dir...]" >&2; exit 2; }
mkdir -p "$1"
work=$(cd "$1" && pwd)
shift
prefix=$work/prefix
[ -f "$prefix/.complete" ] && exit 0

# Directories that do not exist are left out (find would fail on them).
find_source() {
  local d dirs=()
  for d in "$@"; do [ -d "$d" ] && dirs+=("$d"); done
  [ ${#dirs[@]} -gt 0 ] || return 0
  find "${dirs[@]}" -maxdepth 2 -name SDL2Config.cmake.in -path '*libsdl2-*' -printf '%h\n' 2>/dev/null | head -1
}
src=$(find_source "$work" "$@")
if [ -z "$src" ]; then
  . "$root/cmake/apt-sources.sh"
  apt_dir=$work/apt
  echo "Fetching SDL2's source package"
  apt_source_options "$apt_dir"
  (cd "$work" && apt-get "${apt_opts[@]}" -qq source libsdl2 >/dev/null)
  src=$(find_source "$work")
  [ -n "$src" ] || { echo "SDL2's source package did not unpack" >&2; exit 1; }
fi

echo "Building SDL2 for Linux from $(basename "$src")"
# The shared-loading switches are SDL2's defaults; they are named here so
# that a source package which changed them cannot change the package quietly.
shared=()
for s in X11 WAYLAND WAYLAND_LIBDECOR KMSDRM PULSEAUDIO ALSA PIPEWIRE JACK SNDIO LIBSAMPLERATE; do
  shared+=(-DSDL_${s}_SHARED=ON)
done
cmake -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DCMAKE_INSTALL_LIBDIR=lib -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF "${shared[@]}" >/dev/null
cmake --build "$work/build" -j"${JADEKITE_JOBS:-$(nproc)}" >/dev/null
cmake --install "$work/build" >/dev/null
touch "$prefix/.complete"
