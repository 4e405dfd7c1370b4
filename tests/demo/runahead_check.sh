#!/bin/sh
# Run-ahead leaves the game's own run as it was.
#   runahead_check.sh <program> <demo data> <work dir>
# 1. The smoke run with every verification reports the same lines with
#    --runahead 2 as with --runahead 0, translated and through the
#    interpreter (the same chip writes, voice plays, save-state round trip
#    and interpreted counts), and its RUNAHEAD line shows frames run ahead
#    and shown, none refused.
# 2. A copy of the demo that runs interpreted because its files differ from
#    the build's learns the same hints file, line for line, with run-ahead as
#    without: nothing is learned from a frame run ahead.
set -u
prog=$1; data=$2; work=$3
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
fail() { echo "FAIL: $*"; exit 1; }
smoke() {
  "$prog" --config none.ini --smoke-test 3500 --widescreen 16:9 --verify-scene --verify-widescreen \
    --verify-savestate "$@"
}
for engine in translated interpreted; do
  extra=""
  [ "$engine" = interpreted ] && extra="--interpret"
  off=$(smoke --data "$data" $extra --runahead 0 2>"${engine}_off_err.txt") || fail "$engine, run-ahead off: status $?"
  on=$(smoke --data "$data" $extra --runahead 2 2>"${engine}_on_err.txt") || fail "$engine, run-ahead 2: status $?"
  printf '%s off:\n%s\n%s on:\n%s\n' "$engine" "$off" "$engine" "$on"
  [ "$(printf '%s\n' "$off" | grep -v '^RUNAHEAD ')" = "$(printf '%s\n' "$on" | grep -v '^RUNAHEAD ')" ] ||
    fail "$engine: the report lines differ with run-ahead"
  printf '%s\n' "$off" | grep -q '^RUNAHEAD ' && fail "$engine: a RUNAHEAD line with run-ahead off"
  line=$(printf '%s\n' "$on" | grep '^RUNAHEAD ')
  val() { printf '%s\n' "$line" | sed -n "s/.* $1=\([0-9.]*\).*/\1/p"; }
  [ "$(val stretches)" -ge 100 ] && [ "$(val shown)" = "$(val stretches)" ] || fail "$engine: frames run ahead not shown"
  [ "$(val refused)" = 0 ] && [ "$(val turned_off)" = 0 ] || fail "$engine: stretches refused or run-ahead turned off"
  [ "$(val frames)" = $(( $(val stretches) * 2 )) ] || fail "$engine: not two frames a stretch"
done

# The header's checksum word (offset 0x12), which no loader reads: the copy
# runs interpreted and learns its offsets into a hints file.
mkdir copy && cp "$data"/* copy/ || fail "copying the demo"
zx=$(ls copy | grep -i '^zx\.bum$')
printf '\132' | dd of="copy/$zx" bs=1 seek=18 conv=notrunc 2>/dev/null
for r in 0 2; do
  mkdir "learn$r"
  "$prog" --data copy --config "learn$r/jadekite.ini" --smoke-test 3500 --runahead $r >"learn${r}_out.txt" \
    2>"learn${r}_err.txt" || fail "the changed copy with --runahead $r: status $?"
done
hints0=$(ls learn0/*.hints 2>/dev/null | head -1)
hints2=$(ls learn2/*.hints 2>/dev/null | head -1)
[ -s "$hints0" ] && [ -s "$hints2" ] || fail "nothing learned"
grep '^RUNAHEAD ' learn2_out.txt | grep -q ' shown=[1-9]' || fail "the copy ran nothing ahead"
cmp "$hints0" "$hints2" || fail "run-ahead changed what was learned"
echo PASS
