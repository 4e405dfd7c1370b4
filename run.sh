#!/usr/bin/env bash
# Set up, build and play.  Options are passed to the game, e.g.
#   ./run.sh --data /path/to/game --widescreen 16:9
# A --data directory holding the game's files is translated first (the build
# is made for it), so it plays its own code.
set -euo pipefail
cd "$(dirname "$0")"
cmake/deps.sh run
build=${JADEKITE_BUILD_DIR:-build}
data=
prev=
for a in "$@"; do
  [ "$prev" = --data ] && data=$a
  prev=$a
done
game=()
if [ -n "$data" ] && [ -d "$data" ] && [ -n "$(find "$data" -maxdepth 1 -iname zx.bum -type f -print -quit)" ]; then
  data=$(cd "$data" && pwd)
  current=
  [ -f "$build/guest_data_dir.txt" ] && current=$(cat "$build/guest_data_dir.txt")
  [ "$data" != "$current" ] && game=(-DJADEKITE_GAME_DIR="$data")
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release "${game[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
# Without --data, play the guest this build was translated for (the bundled
# one, or the game directory given to cmake with -DJADEKITE_GAME_DIR).
for a in "$@"; do
  [ "$a" = --data ] && exec "$build/jadekite" "$@"
done
exec "$build/jadekite" --data "$(cat "$build/guest_data_dir.txt")" "$@"
