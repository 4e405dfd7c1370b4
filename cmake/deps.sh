#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Usage: cmake/deps.sh [run|test|windows]
set -euo pipefail
what=${1:-run}

# Building and playing.
pkgs=(cmake g++ make pkg-config libsdl2-dev libgl-dev libgl1-mesa-dri libzydis-dev nasm)
# Tests and benchmarks.
if [ "$what" = test ]; then
  pkgs+=(libgtest-dev libgmock-dev libbenchmark-dev libunicorn-dev xvfb xauth clang xdotool bcc)
fi
# The Windows build (cross compiler, SDL2's source package, packing); the
# tests also run it under Wine.
if [ "$what" = windows ] || [ "$what" = test ]; then
  pkgs+=(g++-mingw-w64-x86-64-posix dpkg-dev zip)
fi
if [ "$what" = test ]; then
  pkgs+=(wine64)
fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
else
  echo "Missing packages. Install them with:"
  echo "  sudo apt-get install ${missing[*]}"
  exit 1
fi
