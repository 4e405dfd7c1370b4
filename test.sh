#!/usr/bin/env bash
# Set up, build and run every test.  The Windows build of the demo is made
# too and tested under Wine (JADEKITE_WINDOWS=0 leaves it out).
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
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DJADEKITE_TESTS=ON -DJADEKITE_BENCH=ON "${windows[@]}" "$@"
cmake --build "$build" -j"$(nproc)"
if [ "${JADEKITE_WINDOWS:-1}" != 0 ]; then
  # The translator and the demo's data come from the build above.
  ./build-windows.sh --build-dir "$build/windows" --dist "$build/windows/dist" --host-build "$build" --with-tests
fi
# Window and OpenGL tests need a display: run the suite inside a virtual one.
xvfb-run -a -s "-screen 0 1280x720x24" ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
