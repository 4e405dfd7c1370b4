#!/usr/bin/env bash
# Builds Free Pascal's cross compiler for 16-bit DOS (i8086-msdos), once, from
# Debian's fpc source package with the native compiler (ppcx64), and its
# run-time library for the tiny memory model (.COM programs).  A finished
# build is reused: later calls return at once.
#   cmake/fpc-msdos.sh <work dir>
# Leaves <work dir>/ppc8086 and the library's units in <work dir>/rtl.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 <work dir>" >&2; exit 2; }
mkdir -p "$1"
work=$(cd "$1" && pwd)
[ -f "$work/.complete" ] && exit 0
command -v ppcx64 >/dev/null || { echo "ppcx64 (Debian's fp-compiler) is missing" >&2; exit 1; }
command -v nasm >/dev/null || { echo "nasm is missing" >&2; exit 1; }

# The source package comes through apt with source entries of our own
# (cmake/apt-sources.sh).  Only the compiler's and the run-time library's
# folders are unpacked.
. "$(cd "$(dirname "$0")" && pwd)/apt-sources.sh"
src=$(find "$work/src" -maxdepth 2 -type d -name fpcsrc 2>/dev/null | head -1 || true)
if [ -z "$src" ] || [ ! -f "$src/rtl/msdos/prt0t.asm" ]; then
  apt_dir=$work/apt
  rm -rf "$work/src"
  mkdir -p "$work/src"
  echo "Fetching Free Pascal's source package"
  apt_source_options "$apt_dir"
  (cd "$work/src" && apt-get "${apt_opts[@]}" -qq --download-only source fpc >/dev/null)
  tarball=$(find "$work/src" -maxdepth 1 -name 'fpc_*.orig.tar.*' | head -1)
  [ -n "$tarball" ] || { echo "Free Pascal's source package did not download" >&2; exit 1; }
  top=$( (tar -tf "$tarball" 2>/dev/null || true) | head -1 | cut -d/ -f1)
  (cd "$work/src" && tar -xf "$tarball" "$top/fpcsrc/compiler" "$top/fpcsrc/rtl")
  rm -f "$work/src"/fpc_*
  rm -rf "$apt_dir"
  src=$work/src/$top/fpcsrc
  [ -f "$src/rtl/msdos/prt0t.asm" ] || { echo "Free Pascal's source package did not unpack" >&2; exit 1; }
fi

echo "Building Free Pascal's i8086-msdos cross compiler from $(basename "$(dirname "$src")")"
rm -rf "$work/compiler-units" "$work/rtl"
mkdir -p "$work/compiler-units" "$work/rtl"
(cd "$src/compiler" && ppcx64 -O2 -Fui8086 -Fusystems -Fux86 -Fii8086 -Fix86 -FU"$work/compiler-units" \
   -FE"$work" -dRELEASE -di8086 -oppc8086 pp.pas >"$work/compiler.log" 2>&1) ||
  { tail -20 "$work/compiler.log" >&2; exit 1; }
rm -rf "$work/compiler-units"

echo "Building its run-time library for the tiny model"
(cd "$src/rtl/msdos" && nasm -f obj -o "$work/rtl/prt0t.o" prt0t.asm &&
 "$work/ppc8086" -n -Tmsdos -Pi8086 -WmTiny -CX -O2 -FU"$work/rtl" -Fi../inc -Fi../i8086 -Fi. -Fu../inc \
   -Fu../i8086 -Us -Sg system.pp >"$work/rtl.log" 2>&1) ||
  { tail -20 "$work/rtl.log" >&2; exit 1; }
touch "$work/.complete"
