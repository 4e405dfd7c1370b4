#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Usage: cmake/deps.sh [run|test|windows|package]
set -euo pipefail
what=${1:-run}

# Building and playing.
pkgs=(cmake g++ make pkg-config libsdl2-dev libgl-dev libgl1-mesa-dri libzydis-dev nasm libstb-dev)
# Tests and benchmarks.
if [ "$what" = test ]; then
  pkgs+=(libgtest-dev libgmock-dev libbenchmark-dev libunicorn-dev xvfb xauth clang xdotool libxtst-dev bcc)
fi
# The Windows build (cross compiler, SDL2's source package, packing); the
# tests also run it under Wine and build GoogleTest for it from source.
# These come without their recommended packages (Wine's are many and the
# tests need none of them).
lean=()
if [ "$what" = windows ] || [ "$what" = test ]; then
  lean+=(g++-mingw-w64-x86-64-posix dpkg-dev zip)
fi
# The Linux package: SDL2's source package is unpacked by dpkg-source (the
# headers of the libraries SDL2 loads come with libsdl2-dev above).  Its test
# reads the menu entry the way desktops do, with GLib's gio.
if [ "$what" = package ]; then
  lean+=(dpkg-dev)
fi
if [ "$what" = test ]; then
  lean+=(libglib2.0-bin)
fi
if [ "$what" = test ]; then
  # wine64 and googletest for the Windows tests; Free Pascal's native
  # compiler (and xz to unpack its source package) builds the 16-bit DOS
  # cross compiler of the Pascal corpus.
  lean+=(wine64 googletest fp-compiler xz-utils)
fi

missing_of() {
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      echo "$p"
    fi
  done
}
mapfile -t missing < <(missing_of "${pkgs[@]}")
mapfile -t missing_lean < <(missing_of "${lean[@]}")
[ ${#missing[@]} -eq 0 ] && [ ${#missing_lean[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]} ${missing_lean[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  [ ${#missing[@]} -eq 0 ] || apt-get install -y -qq "${missing[@]}"
  [ ${#missing_lean[@]} -eq 0 ] || apt-get install -y -qq --no-install-recommends "${missing_lean[@]}"
else
  echo "Missing packages. Install them with:"
  [ ${#missing[@]} -eq 0 ] || echo "  sudo apt-get install ${missing[*]}"
  [ ${#missing_lean[@]} -eq 0 ] || echo "  sudo apt-get install --no-install-recommends ${missing_lean[*]}"
  exit 1
fi
