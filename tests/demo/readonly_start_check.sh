#!/bin/sh
# Started from a folder where no file can be made, the program keeps its
# settings, saves and frame dumps in the user's own folder, says so in one
# line, and still reads what the command line names relative to the start
# folder.  /proc stands for the read-only folder: nobody, root included, can
# make a file there.
#   readonly_start_check.sh <program> <demo data (absolute)> <work dir>
set -u
prog=$1; data=$2; work=$3
start=/proc
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$work" && mkdir -p "$work" || exit 1
work=$(cd "$work" && pwd)
if (: > "$start/.jadekite-check") 2>/dev/null; then
  rm -f "$start/.jadekite-check"
  fail "$start takes files here: the check would prove nothing"
fi
# From /proc, ".." is the root: these name the same places relatively.
rel_data=..$data
printf '[video]\nscale = 99\n' > "$work/given.ini"
rel_config=..$work/given.ini

# name | environment | expected folder ("-": none can be kept) | frames | verify
run() {
  name=$1; env_words=$2; want=$3; frames=$4; verify=$5
  out=$(cd "$start" && env -u XDG_DATA_HOME -u HOME $env_words SDL_AUDIODRIVER=dummy \
        "$prog" --data "$rel_data" --config "$rel_config" --smoke-test "$frames" $verify --dump-bmp frame \
        2>"$work/$name.err")
  status=$?
  err=$(cat "$work/$name.err")
  printf '%s\n%s\n' "$out" "$err" | sed "s/^/$name: /"
  [ $status -eq 0 ] || fail "$name: exit status $status"
  # The settings file given relatively was read (its warning names it).
  printf '%s\n' "$err" | grep -q "given.ini:2: scale = 99 is out of range" || fail "$name: --config was not read"
  if [ "$want" = - ]; then
    printf '%s\n' "$err" | grep -q "^Settings and saves cannot be kept: $start is read-only" || fail "$name: no line"
    return
  fi
  [ "$(printf '%s\n' "$err" | grep -c '^Settings and saves go to')" = 1 ] || fail "$name: not one line saying where"
  printf '%s\n' "$err" | grep -qx "Settings and saves go to $want: the folder it started from is read-only" ||
    fail "$name: the line does not name $want"
  [ -s "$want/$(printf 'frame_%04d.bmp' $((frames - 1)))" ] || fail "$name: no frame dump in $want"
}

# The save state of the smoke run is written, read back and matched.
run xdg "XDG_DATA_HOME=$work/xdg HOME=$work/home" "$work/xdg/jadekite" 2900 --verify-savestate
echo "$out" | grep -q '^SAVESTATE_VERIFY saved=1 diverged=1 loaded=1 crc_match=1 regs_match=1$' ||
  fail "xdg: the save state did not go through the user's folder"
[ -d "$work/xdg/jadekite/saves" ] || fail "xdg: no saves folder in the user's folder"
[ ! -e "$work/home/.local" ] || fail "xdg: HOME was used although XDG_DATA_HOME is set"
# Without XDG_DATA_HOME (or with a relative one) the folder is under HOME,
# made with the folders above it.
run home "HOME=$work/home" "$work/home/.local/share/jadekite" 30 ""
run relxdg "XDG_DATA_HOME=share HOME=$work/home2" "$work/home2/.local/share/jadekite" 30 ""
# Where no folder of the user's can be made, the run goes on and says so.
run nowhere "HOME=$start/no-home" - 30 ""
run nohome "" - 30 ""
# A start folder that takes files is used as before: no line, no other folder.
mkdir -p "$work/start"
out=$(cd "$work/start" && env XDG_DATA_HOME="$work/unused" SDL_AUDIODRIVER=dummy \
      "$prog" --data "$data" --config given.ini --smoke-test 30 --dump-bmp frame 2>"$work/start.err")
[ $? -eq 0 ] || fail "start: exit status"
! grep -q 'Settings and saves' "$work/start.err" || fail "start: a line although the folder takes files"
[ -s "$work/start/frame_0029.bmp" ] || fail "start: no frame dump in the start folder"
[ ! -e "$work/unused" ] || fail "start: the user's folder was made"
echo PASS
