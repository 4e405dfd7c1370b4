#!/bin/sh
# Runs the demo through the headless smoke test and checks its report lines.
#   smoke_check.sh <jadekite> <data dir> <dump prefix> [extra options...]
set -u
exe=$1; data=$2; prefix=$3; shift 3
out=$("$exe" --data "$data" --config smoke_none.ini --smoke-test 3500 --verify-scene --verify-widescreen \
      --verify-savestate --dump-bmp "$prefix" "$@" 2>smoke_stderr.txt)
status=$?
# A Windows build run under Wine ends its lines with CR LF.
out=$(printf '%s\n' "$out" | tr -d '\r')
echo "$out"
fail() { echo "FAIL: $*"; exit 1; }
[ $status -eq 0 ] || fail "exit status $status"
val() { echo "$out" | sed -n "s/.*$1=\([0-9x]*\).*/\1/p" | head -1; }
[ "$(val fault_ip)" = "0x0000" ] || fail "fault_ip $(val fault_ip)"
# Every offset the demo reaches has a translation: nothing is interpreted.
echo "$out" | grep -q '^INTERPRETED entries=0 instructions=0$' || fail "untranslated code was interpreted"
[ "$(val opl_writes)" -gt 0 ] || fail "no OPL writes"
[ "$(val voc_plays)" -gt 0 ] || fail "no voice plays"
[ "$(val verified_frames)" -ge 200 ] || fail "verified_frames"
[ "$(val mismatch_px)" -eq 0 ] || fail "mismatching pixels"
[ "$(val interp_distinct_mid_frames)" -ge 100 ] || fail "in-between frames"
for k in frames_43 frames_wide margin_nonblack hud_nonblack; do
  [ "$(val $k)" -ge 200 ] || fail "$k"
done
[ "$(val max_active_objs)" -le 54 ] || fail "max_active_objs"
for k in saved diverged loaded crc_match regs_match; do
  [ "$(val $k)" = 1 ] || fail "SAVESTATE_VERIFY $k"
done
[ -s "${prefix}_3499.bmp" ] || fail "no frame dumps"
echo PASS
