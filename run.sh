#!/usr/bin/env bash
# Set up, build and play.  Options are passed to the game, e.g.
#   ./run.sh --data /path/to/game --widescreen 16:9
set -euo pipefail
cd "$(dirname "$0")"
cmake/deps.sh run
build=${JADEKITE_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)"
# Without --data, play the guest this build was translated for (the bundled
# one, or the game directory given to cmake with -DJADEKITE_GAME_DIR).
for a in "$@"; do
  [ "$a" = --data ] && exec "$build/jadekite" "$@"
done
exec "$build/jadekite" --data "$(cat "$build/guest_data_dir.txt")" "$@"
