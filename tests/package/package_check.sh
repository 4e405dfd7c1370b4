#!/bin/sh
# The Linux package as a player gets it: unpacked into a fresh folder (whose
# name has spaces, quotes, $ and a backslash; not %, which GLib does not
# find programs under although the entry escapes it), it needs nothing of the
# build machine beyond the base system, passes the demo's smoke run with
# every verification and opens an OpenGL window in an environment that sees
# nothing of the build, its launcher takes paths from the caller's folder,
# and its menu entry starts the launcher as the desktop reads it (GLib's gio).
#   package_check.sh <tarball> <work dir> <smoke_check.sh>
set -u
tarball=$1; work=$2; smoke=$3
fail() { echo "FAIL: $*"; exit 1; }
[ -f "$tarball" ] || fail "no package at $tarball (package-linux.sh makes it)"
rm -rf "$work" && mkdir -p "$work" || exit 1
work=$(cd "$work" && pwd)
place=$work/'un packed "q" '\''s'\'' $HOME \x'
mkdir -p "$place" && tar -C "$place" -xzf "$tarball" || fail "cannot unpack"
pkg=$place/jadekite
for f in jadekite lib/libSDL2-2.0.so.0 demo/ZX.BUM demo/MUS.BUM jadekite.sh play-demo.sh install-menu-entry.sh \
         jadekite.desktop jadekite.png README.txt; do
  [ -e "$pkg/$f" ] || fail "the package has no $f"
done

# What the package's programs ask of the system by name: the C library
# with its unwinder (libgcc_s, which the C library itself loads), the maths
# library and OpenGL (SDL2 loads the display and sound libraries itself,
# when they are there); anything else must be inside.
base="libc.so.6 libm.so.6 libdl.so.2 libpthread.so.0 librt.so.1 ld-linux-x86-64.so.2 libgcc_s.so.1 libGL.so.1"
for f in jadekite lib/libSDL2-2.0.so.0; do
  for lib in $(readelf -d "$pkg/$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    case " $base " in
      *" $lib "*) echo "$f needs $lib (base system)" ;;
      *) [ -f "$pkg/lib/$lib" ] || fail "$f needs $lib, which is neither inside nor a base library"
         echo "$f needs $lib (inside)" ;;
    esac
  done
done
readelf -d "$pkg/jadekite" | grep -q 'Library runpath: \[\$ORIGIN/lib\]$' || fail "jadekite does not look in \$ORIGIN/lib"
readelf -d "$pkg/lib/libSDL2-2.0.so.0" | grep -q 'R.*PATH' && fail "the bundled SDL2 carries a search path"
# Resolved as the system would, with no library path: SDL2 from the package,
# everything else found.
deps=$(env -i PATH=/usr/bin:/bin ldd "$pkg/jadekite") || fail "ldd"
echo "$deps"
echo "$deps" | grep -q 'not found' && fail "a library is missing"
echo "$deps" | grep -qF "libSDL2-2.0.so.0 => $pkg/lib/libSDL2-2.0.so.0 " || fail "SDL2 does not come from the package"
# The C library version the README names is the newest the programs ask for.
glibc=$(objdump -T "$pkg/jadekite" "$pkg/lib/libSDL2-2.0.so.0" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' |
        sort -uV | tail -1)
grep -q "GNU C library $glibc or newer" "$pkg/README.txt" || fail "the README does not name glibc $glibc"
echo "needs glibc $glibc"

# The smoke run through the launcher, from the package's folder, with
# nothing of the build in the environment and only the package's lib/ as
# the library path.
cp "$smoke" "$work/smoke_check.sh"
keep=""
[ -n "${DISPLAY:-}" ] && keep="DISPLAY=$DISPLAY"
[ -n "${XAUTHORITY:-}" ] && keep="$keep XAUTHORITY=$XAUTHORITY"
mkdir -p "$work/home"
(cd "$pkg" && env -i PATH=/usr/bin:/bin HOME="$work/home" LD_LIBRARY_PATH="$pkg/lib" SDL_AUDIODRIVER=dummy $keep \
   sh "$work/smoke_check.sh" ./jadekite.sh demo frame --widescreen 16:9) || fail "the smoke run"
# Everything it wrote is in the package's folder (the launcher's paths are
# the caller's; the program's own files are in its folder).
[ -s "$pkg/frame_3499.bmp" ] || fail "no frame dumps beside the program"
[ -z "$(ls -A "$work/home")" ] || fail "the run wrote into HOME although its folder takes files"

# A window with OpenGL on the display: the bundled SDL2 finds the system's
# X11 and OpenGL libraries by itself.
[ -n "${DISPLAY:-}" ] || fail "no display to open a window on (run it under xvfb-run)"
shaders=$(cd "$pkg" && env -i PATH=/usr/bin:/bin HOME="$work/home" LD_LIBRARY_PATH="$pkg/lib" SDL_AUDIODRIVER=dummy \
          $keep ./jadekite.sh --test-shaders 2>&1)
echo "$shaders" | tail -3
echo "$shaders" | grep -q '^GL_SHADER_SELFTEST_OK$' || fail "no OpenGL window through the bundled SDL2"

# Started from another folder, the launcher takes the paths it is given
# from there: the data and the dumps, named relatively.
mkdir -p "$work/caller/shots"
rel_demo=${place#"$work/"}/jadekite/demo
(cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work/home" SDL_AUDIODRIVER=dummy $keep \
   "$pkg/jadekite.sh" --data "$rel_demo" --config caller/x.ini --smoke-test 30 --dump-bmp caller/shots/frame) ||
  fail "the launcher started from elsewhere"
[ -s "$work/caller/shots/frame_0029.bmp" ] || fail "the launcher did not take --dump-bmp from the caller's folder"

# Unpacked where nothing can be written (a read-only mount), with the
# system's SDL2 and C++ runtime out of sight: the demo plays from there and
# keeps its saves in the user's folder.  This needs a private mount
# namespace (root, or user namespaces); where there is none it is said and
# passed over.
ro_script='
pkg=$1; home=$2
mount --bind "$pkg" "$pkg" && mount -o remount,ro,bind "$pkg" || exit 90
for lib in libSDL2-2.0.so.0 libstdc++.so.6; do
  for d in /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/lib64 /usr/lib; do
    if [ -e "$d/$lib" ]; then mount --bind /dev/null "$(readlink -f "$d/$lib")" || exit 91; fi
  done
done
(: > "$pkg/.probe") 2>/dev/null && exit 92
cd "$pkg" && exec env -i PATH=/usr/bin:/bin HOME="$home" SDL_AUDIODRIVER=dummy ./play-demo.sh --smoke-test 2900 --verify-savestate'
ns=""
if unshare -m true 2>/dev/null; then ns="unshare -m"; elif unshare -rm true 2>/dev/null; then ns="unshare -rm"; fi
if [ -n "$ns" ]; then
  mkdir -p "$work/rohome"
  ro_out=$($ns sh -c "$ro_script" sh "$pkg" "$work/rohome" 2>&1)
  ro_status=$?
  echo "$ro_out" | sed 's/^/read-only copy: /'
  [ $ro_status -eq 0 ] || fail "the read-only copy: status $ro_status (90-92: the mount namespace was not as meant)"
  echo "$ro_out" | grep -qx "Settings and saves go to $work/rohome/.local/share/jadekite: the folder it started from is read-only" ||
    fail "the read-only copy did not name the user's folder"
  echo "$ro_out" | grep -q '^SAVESTATE_VERIFY saved=1 diverged=1 loaded=1 crc_match=1 regs_match=1$' ||
    fail "the read-only copy's save state did not go through the user's folder"
  [ -d "$work/rohome/.local/share/jadekite/saves" ] || fail "no saves folder in the user's folder"
else
  echo "NOTE: no private mount namespace here: the read-only copy is not tried"
fi

# The menu entry, added for a user whose home is in the work folder, and
# read by gio as a desktop does: it starts the launcher in the package's
# folder.  The launcher is swapped for one that says where it ran.
(env -i PATH=/usr/bin:/bin HOME="$work/home" sh "$pkg/install-menu-entry.sh") || fail "install-menu-entry.sh"
entry=$work/home/.local/share/applications/jadekite.desktop
[ -f "$entry" ] || fail "no menu entry at $entry"
[ -s "$work/home/.local/share/icons/hicolor/256x256/apps/jadekite.png" ] || fail "no icon beside the entry"
cat "$entry"
mv "$pkg/jadekite.sh" "$pkg/jadekite.sh.real"
printf '#!/bin/sh\nprintf "%%s\\n%%s\\n" "$0" "$(pwd)" > "%s/launched"\n' "$work" > "$pkg/jadekite.sh"
chmod +x "$pkg/jadekite.sh"
(cd / && env -i PATH=/usr/bin:/bin HOME="$work/home" gio launch "$entry") || fail "gio launch"
i=0
while [ ! -s "$work/launched" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
[ -s "$work/launched" ] || fail "the entry did not start the launcher"
[ "$(sed -n 1p "$work/launched")" = "$pkg/jadekite.sh" ] || fail "the entry started $(sed -n 1p "$work/launched")"
[ "$(sed -n 2p "$work/launched")" = "$pkg" ] || fail "the entry started it in $(sed -n 2p "$work/launched")"
mv "$pkg/jadekite.sh.real" "$pkg/jadekite.sh"
(env -i PATH=/usr/bin:/bin HOME="$work/home" sh "$pkg/install-menu-entry.sh" --remove) || fail "--remove"
[ ! -e "$entry" ] || fail "the entry is still there after --remove"
echo PASS
