#!/usr/bin/env bash
# Set up, build and run every test.
set -euo pipefail
cd "$(dirname "$0")"
cmake/deps.sh test
build=${JADEKITE_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DJADEKITE_TESTS=ON -DJADEKITE_BENCH=ON "$@"
cmake --build "$build" -j"$(nproc)"
# Window and OpenGL tests need a display: run the suite inside a virtual one.
xvfb-run -a -s "-screen 0 1280x720x24" ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
