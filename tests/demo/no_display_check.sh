#!/bin/sh
# With no display server to talk to, SDL would hand the program its
# offscreen driver and the game would run on where nobody sees it: the
# program must stop with status 1 and say why.  A display number nothing
# listens on stands for "no display".
#   no_display_check.sh <program> <demo data> <work dir>
set -u
prog=$1; data=$2; work=$3
mkdir -p "$work" && cd "$work" || exit 1
out=$(env -u SDL_VIDEODRIVER -u WAYLAND_DISPLAY DISPLAY=:64999 SDL_AUDIODRIVER=dummy \
      timeout 60 "$prog" --data "$data" --config no_display.ini --skip-intro 2>&1)
status=$?
printf '%s\n' "$out" | grep -v '^ALSA\|XDG_RUNTIME_DIR'
[ "$status" = 1 ] || { echo "FAIL: status $status (124: still running after 60 s)"; exit 1; }
printf '%s\n' "$out" | grep -q '^No display to open the window on' || { echo "FAIL: no reason given"; exit 1; }
printf '%s\n' "$out" | grep -q '^Cannot start: no window could be opened$' || { echo "FAIL: no stop line"; exit 1; }
echo PASS
