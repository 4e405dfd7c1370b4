#!/usr/bin/env bash
# Set up, build and play.  Options are passed to the game, e.g.
#   ./run.sh --data /path/to/game --widescreen 16:9
set -euo pipefail
cd "$(dirname "$0")"
cmake/deps.sh run
build=${JADEKITE_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)"
exec "$build/jadekite" "$@"
