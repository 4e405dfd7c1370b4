#!/bin/sh
# Started with no game folder anywhere, the program opens its folder chooser
# in a real window; keys alone browse to a folder holding the demo and play
# it (the window's picture is the game's), the folder is kept in the
# settings file, and the next start plays it without the chooser.  Run
# under the test display (xvfb-run); xdotool types into the window.
#   chooser_window_check.sh <program> <demo data> <work dir>
set -u
prog=$1; data=$2; work=$3
rm -rf "$work"
mkdir -p "$work/start/games" "$work/prog" || exit 1
ln -s "$data" "$work/start/games/kite"
cd "$work/start" || exit 1
# F12 writes the raw frame (BMP), which tells the game's picture from black.
printf '[video]\nscreenshot_bmp = 1\n' > settings.ini
fail() { echo "FAIL: $*"; [ -f err.txt ] && grep -v '^ALSA' err.txt; exit 1; }

# A window of the program whose name matches $2, within 45 s; "" when none.
find_window() {
  i=0
  while [ $i -lt 90 ]; do
    w=$(xdotool search --pid "$1" --name "$2" 2>/dev/null | head -1)
    [ -n "$w" ] && { echo "$w"; return; }
    kill -0 "$1" 2>/dev/null || return
    sleep 0.5; i=$((i + 1))
  done
}

# The program's folder is one of ours, without the game or a demo.
start() {
  JADEKITE_PROGRAM_DIR="$work/prog" SDL_AUDIODRIVER=dummy "$prog" --config settings.ini --skip-intro \
    >out.txt 2>err.txt &
  pid=$!
}

stop() { kill -TERM "$pid" 2>/dev/null; wait "$pid"; }

# A screenshot of the game now, and whether it has a pixel that is not black.
game_picture_shows() {
  rm -rf screenshots
  xdotool key --window "$1" F12
  sleep 1
  shot=$(ls screenshots/*.bmp 2>/dev/null | head -1)
  [ -n "$shot" ] || return 1
  [ "$(tail -c +55 "$shot" | tr -d '\000' | wc -c)" -gt 0 ]
}

# 1: the chooser opens in the start folder, its cursor on "games": Enter
# opens it, the cursor goes to "kite" (marked), Enter plays it.
start
w=$(find_window "$pid" 'Choose the game folder')
[ -n "$w" ] || fail "no chooser window"
xdotool windowfocus --sync "$w" 2>/dev/null
sleep 0.5
xdotool key --window "$w" Return
sleep 0.5
xdotool key --window "$w" Return
g=$(find_window "$pid" '^Jade Kite$')
[ -n "$g" ] || fail "the game's window never took its name back"
sleep 4
kill -0 "$pid" 2>/dev/null || fail "the program ended"
game_picture_shows "$g" || fail "the game's picture is black or missing"
stop
grep -q "^Game folder chosen: $work/start/games/kite\$" err.txt || fail "no line naming the folder chosen"
grep -q "^data = $work/start/games/kite\$" settings.ini || fail "the folder is not kept: $(cat settings.ini)"

# 2: the next start plays the remembered folder at once.
start
g=$(find_window "$pid" '^Jade Kite$')
[ -n "$g" ] || fail "no window on the second start"
sleep 4
kill -0 "$pid" 2>/dev/null || fail "the second start ended"
game_picture_shows "$g" || fail "the second start shows no game"
stop
grep -q "choose one in the window" err.txt && fail "the chooser opened again"
echo PASS
