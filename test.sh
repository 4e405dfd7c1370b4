#!/usr/bin/env bash
# Set up, build and run every test.  The Windows build of the demo is made
# too and tested under Wine (JADEKITE_WINDOWS=0 leaves it out), and so is
# the Linux package (JADEKITE_PACKAGE=0 leaves it out).
set -euo pipefail
cd "$(dirname "$0")"
cmake/deps.sh test
build=${JADEKITE_BUILD_DIR:-build}
mkdir -p "$build"
build=$(cd "$build" && pwd)
windows=(-DJADEKITE_WINDOWS_BUILD=)
if [ "${JADEKITE_WINDOWS:-1}" != 0 ]; then
  windows=(-DJADEKITE_WINDOWS_BUILD="$build/windows")
fi
package=(-DJADEKITE_PACKAGE_TARBALL=)
if [ "${JADEKITE_PACKAGE:-1}" != 0 ]; then
  package=(-DJADEKITE_PACKAGE_TARBALL="$build/linux-package/dist/jadekite-linux-x86_64.tar.gz")
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DJADEKITE_TESTS=ON -DJADEKITE_BENCH=ON "${windows[@]}" "${package[@]}" "$@"
cmake --build "$build" -j"$(nproc)"
if [ "${JADEKITE_WINDOWS:-1}" != 0 ]; then
  # The translator and the demo's data come from the build above.
  ./build-windows.sh --build-dir "$build/windows" --dist "$build/windows/dist" --host-build "$build" --with-tests
fi
if [ "${JADEKITE_PACKAGE:-1}" != 0 ]; then
  # Linked from the build above; SDL2's source comes from the Windows build
  # when that made one.
  ./package-linux.sh --build-dir "$build/linux-package" --dist "$build/linux-package/dist" --host-build "$build"
fi
# Window and OpenGL tests need a display: run the suite inside a virtual one.
# It is never reset: by default the server resets whenever its last client
# leaves, and a program starting at that moment finds no display.
# The suite's result is ctest's own status, kept in a file: xvfb-run exits 5
# when it cannot remove its temporary directory afterwards, which says
# nothing about the tests (what that directory holds is listed, to find out
# what wrote there).
status_file=$(mktemp)
set +e
xvfb-run -a -s "-screen 0 1280x720x24 -noreset" sh -c '
  ctest --test-dir "$1" --output-on-failure -j"$(nproc)"
  echo $? >"$2"
  auth_dir=$(dirname "$XAUTHORITY")
  if [ "$(ls -A "$auth_dir" 2>/dev/null)" != Xauthority ]; then
    echo "The virtual display'"'"'s directory holds more than its authority file:" >&2
    ls -laR "$auth_dir" >&2
  fi' sh "$build" "$status_file"
xvfb_status=$?
set -e
status=$(cat "$status_file")
rm -f "$status_file"
if [ -z "$status" ]; then
  echo "The tests did not run: xvfb-run exited with status $xvfb_status" >&2
  exit 1
fi
if [ "$xvfb_status" != 0 ] && [ "$xvfb_status" != "$status" ]; then
  echo "xvfb-run exited with status $xvfb_status after the tests (its own clean-up); ctest's status $status stands" >&2
fi
exit "$status"
