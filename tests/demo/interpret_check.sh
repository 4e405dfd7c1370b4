#!/bin/sh
# The demo through the interpreter: forced, and because the files are not the
# ones the build was translated from.
#   interpret_check.sh <program> <demo data> <work dir>
# 1. --interpret plays the smoke run with every verification to the same
#    report lines as the translated run (only the interpreter's own count
#    differs).
# 2. A copy of the demo whose ZX.BUM differs in one byte of its header that
#    no loader reads (same code, other CRC-32) plays interpreted, says so, and learns
#    into a hints file named after the file's CRC beside the settings file;
#    with --no-interpreter it stops and names the command that translates it.
# 3. A recording made by the translated game in a window plays back
#    translated to its recorded CRC and is refused, with its reason, by the
#    interpreter (needs a display).
set -u
prog=$1; data=$2; work=$3
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
fail() { echo "FAIL: $*"; exit 1; }
smoke() {
  "$prog" --config none.ini --smoke-test 3500 --widescreen 16:9 --verify-scene --verify-widescreen \
    --verify-savestate "$@"
}

translated=$(smoke --data "$data" 2>translated_err.txt) || fail "translated run: status $?"
interpreted=$(smoke --data "$data" --interpret 2>interpreted_err.txt) || fail "interpreted run: status $?"
printf 'translated:\n%s\ninterpreted:\n%s\n' "$translated" "$interpreted"
printf '%s\n' "$interpreted" | grep -q '^INTERPRETED entries=[1-9][0-9]* instructions=[1-9][0-9]*$' ||
  fail "the forced run did not go through the interpreter"
# The two engines give the host its pumps at other points of the game's
# progress, so counts that follow the timing (chip writes, frames the scene
# check could compare) may differ a little; every verification must pass
# alike, and the widescreen and save-state reports are the same.
for run in "$translated" "$interpreted"; do
  val() { printf '%s\n' "$run" | sed -n "s/.*$1=\([0-9x]*\).*/\1/p" | head -1; }
  [ "$(val frames)" = 3500 ] && [ "$(val fault_ip)" = 0x0000 ] || fail "a run did not play its 3500 frames cleanly"
  [ "$(val mismatch_px)" = 0 ] && [ "$(val verified_frames)" -ge 200 ] || fail "scene verification"
  [ "$(val opl_writes)" -gt 0 ] && [ "$(val voc_plays)" -gt 0 ] || fail "no sound"
done
for tag in WIDESCREEN_VERIFY SAVESTATE_VERIFY; do
  [ "$(printf '%s\n' "$translated" | grep "^$tag ")" = "$(printf '%s\n' "$interpreted" | grep "^$tag ")" ] ||
    fail "$tag differs between the engines"
done
printf '%s\n' "$interpreted" | grep -q '^SAVESTATE_VERIFY saved=1 diverged=1 loaded=1 crc_match=1 regs_match=1$' ||
  fail "save states through the interpreter"

# The header's checksum word (offset 0x12), which no loader reads.
mkdir copy && cp "$data"/* copy/ || fail "copying the demo"
zx=$(ls copy | grep -i '^zx\.bum$')
printf '\132' | dd of="copy/$zx" bs=1 seek=18 conv=notrunc 2>/dev/null
cmp -s "copy/$zx" "$data/$zx" && fail "the copy's ZX.BUM did not change"
mkdir settings
out=$("$prog" --data copy --config settings/jadekite.ini --smoke-test 700 2>copy_err.txt)
status=$?
cat copy_err.txt
printf '%s\n' "$out"
[ "$status" = 0 ] || fail "the changed copy: status $status"
grep -q "^ZX.BUM runs interpreted (translated runs faster; to translate it: ./run.sh --data '.*/copy')$" copy_err.txt ||
  fail "no notice that ZX.BUM runs interpreted"
grep -q "^MUS.BUM runs interpreted" copy_err.txt && fail "MUS.BUM is the build's own and runs translated"
printf '%s\n' "$out" | grep -q 'fault_ip=0x0000' || fail "the changed copy faulted"
crc=$(grep '^ZX.BUM in ' copy_err.txt | sed -n 's/.*bytes, CRC-32 \([0-9A-F]*\); the build.*/\1/p')
[ -n "$crc" ] || fail "no CRC-32 in the notice"
grep -q '^entry 0x' "settings/jadekite-$crc.hints" || fail "nothing learned into settings/jadekite-$crc.hints"

"$prog" --data copy --config none.ini --smoke-test 100 --no-interpreter 2>stop_err.txt
status=$?
cat stop_err.txt
[ "$status" = 1 ] || fail "--no-interpreter with other files: status $status"
grep -q "^Translate these game files with: ./run.sh --data '.*/copy'$" stop_err.txt || fail "no translate command"

# A session recorded by the translated game in a window (ended by SIGTERM,
# which keeps the recording) replays translated to its CRC and is refused,
# with its reason, by the interpreter.
SDL_AUDIODRIVER=dummy timeout -s TERM 4 "$prog" --data "$data" --config none.ini --skip-intro --record session.jkr \
  >record_out.txt 2>record_err.txt
cat record_out.txt record_err.txt
recorded=$(sed -n 's/^RECORD_DONE ticks=[0-9]* crc=\([0-9A-F]*\)$/\1/p' record_out.txt)
[ -n "$recorded" ] && [ -s session.jkr ] || fail "SIGTERM did not leave the recording"
out=$("$prog" --data "$data" --config none.ini --replay session.jkr --headless 2>&1)
printf '%s\n' "$out"
printf '%s\n' "$out" | grep -q "^REPLAY_DONE ticks=[0-9]* crc=$recorded\$" || fail "the recording does not replay translated to its CRC"
out=$("$prog" --data "$data" --config none.ini --replay session.jkr --headless --interpret 2>&1)
status=$?
printf '%s\n' "$out"
[ "$status" = 1 ] || fail "the interpreter played a translated recording: status $status"
printf '%s\n' "$out" | grep -q '^REPLAY_REFUSED session.jkr: recorded with the translated game' || fail "no reason given"
echo PASS
