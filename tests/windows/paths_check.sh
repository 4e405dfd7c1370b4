#!/bin/sh
# Data and settings paths the Windows way: a drive letter, backslashes, a
# trailing separator, spaces and letters outside ASCII in both.  The run is
# compared with the native program given the same files by their Linux
# paths: a settings file that was not read, or a data file that was not
# found, shows up as a different report.  The frames both dump must be the
# same bytes.
#   paths_check.sh <windows program> <native program> <demo data> <work dir>
set -u
win=$1; native=$2; demo=$3; work=$4
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$work"
data="$work/démo 数据"
mkdir -p "$data" "$work/win" "$work/native" || fail "cannot make $work"
cp "$demo"/* "$data/" || fail "cannot copy the demo"
ini="$work/réglages 設定.ini"
printf '[gameplay]\nwidescreen = 21:9\n' > "$ini"
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

run() {  # <program> <data> <config>; Windows ends its text lines with CR LF
  "$1" --data "$2" --config "$3" --smoke-test 3500 --verify-widescreen --verify-savestate --dump-bmp frame \
    >stdout.txt 2>stderr.txt
  status=$?
  tr -d '\r' <stdout.txt
  return $status
}
wout=$(cd "$work/win" && run "$win" "$(winpath "$data")\\" "$(winpath "$ini")")
wstatus=$?
nout=$(cd "$work/native" && run "$native" "$data" "$ini")
nstatus=$?
echo "windows:"; echo "$wout"; echo "native:"; echo "$nout"
[ $wstatus -eq 0 ] || fail "windows exit status $wstatus"
[ $nstatus -eq 0 ] || fail "native exit status $nstatus"
line() { echo "$1" | grep "^$2 "; }
for tag in SMOKE_TEST_DONE WIDESCREEN_VERIFY SAVESTATE_VERIFY; do
  [ -n "$(line "$wout" $tag)" ] || fail "no $tag line"
  [ "$(line "$wout" $tag)" = "$(line "$nout" $tag)" ] || fail "$tag differs from the native run"
done
# the settings file was read: the 21:9 width it asks for
line "$wout" WIDESCREEN_VERIFY | grep -q 'wide_size=538x192' || fail "settings file not applied"
frames=0
for f in "$work"/native/frame_*.bmp; do
  [ -f "$f" ] || continue
  cmp -s "$f" "$work/win/$(basename "$f")" || fail "$(basename "$f") differs from the native frame"
  frames=$((frames + 1))
done
[ $frames -ge 5 ] || fail "only $frames frames dumped"
echo "$frames frames the same"
echo PASS
