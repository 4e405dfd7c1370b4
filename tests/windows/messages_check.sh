#!/bin/sh
# The Windows program's messages and console under Wine: a windowed program
# (the PE header's subsystem) whose output still reaches a redirect; help in
# lines of at most 79 columns ending in one CR LF; a missing folder with
# letters outside ASCII named readably (UTF-8, backslashes) on standard error
# and in jadekite_error.log; the cmd quoting trap typed into cmd (a batch
# file holds the line as typed) and the message that says what to type;
# play-demo.bat keeping its window (pause) only when the start failed; the
# demo's own text line ending in one CR LF.
#   messages_check.sh <wine runner> <dist folder> <work dir>
set -u
wine_run=$1; dist=$2; work=$3
fail() { echo "FAIL: $*"; exit 1; }
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
unix_text() { tr -d '\r' <"$1"; }
rm -rf "$work"
mkdir -p "$work" || fail "cannot make $work"
cd "$work" || exit 1
exe=$dist/jadekite.exe
cr=$(printf '\r')

# 1. The subsystem field of the optional header: 2 = windowed, 3 = console.
pe=$(od -An -tu4 -j60 -N4 "$exe" | tr -d ' ')
[ "$(od -An -tx1 -j"$pe" -N4 "$exe" | tr -d ' ')" = 50450000 ] || fail "no PE header"
subsystem=$(od -An -tu2 -j$((pe + 92)) -N2 "$exe" | tr -d ' ')
echo "PE subsystem: $subsystem"
[ "$subsystem" = 2 ] || fail "subsystem $subsystem, not a windowed program (2)"

# 2. Help, asked three ways, into a file.
for option in --help /? -h; do
  "$wine_run" "$exe" "$option" >help.txt 2>help_err.txt
  status=$?
  [ $status -eq 0 ] || fail "$option: exit status $status"
  unix_text help.txt | grep -qx 'Usage: jadekite \[options\]' || fail "$option: no usage line"
  lines=$(LC_ALL=C awk -v cr="$cr" '
    substr($0, length($0)) != cr { bad++ }
    $0 ~ cr "." { bad++ }
    length($0) - 1 > 79 { wide++ }
    END { printf "%d %d %d", NR, bad, wide }' help.txt)
  echo "$option: lines, lines not ending in one CR LF, lines over 79 columns: $lines"
  set -- $lines
  [ "$1" -gt 60 ] && [ "$2" -eq 0 ] && [ "$3" -eq 0 ] || fail "$option: help text lines $lines"
done

# 3. A folder that is not there, in a folder named with letters outside ASCII.
mkdir -p "$work/Jade Kité 数据"
missing=$(winpath "$work/Jade Kité 数据/nodemo")
"$wine_run" "$exe" --data "$missing" >out.txt 2>err.txt
status=$?
want="The folder given with --data does not exist: $missing"
unix_text err.txt
[ $status -eq 1 ] || fail "missing folder: exit status $status"
unix_text err.txt | grep -qxF "$want" || fail "missing folder: no line '$want'"
[ "$(unix_text jadekite_error.log)" = "$want" ] || fail "jadekite_error.log does not hold the message"
rm -f jadekite_error.log

# Without --data: the folders searched, in full (started from one without the
# game; a smoke run has no window, so no folder chooser opens): the program's
# own folder first.
mkdir -p "$work/a/b"
(cd "$work/a/b" && "$wine_run" "$exe" --smoke-test 10 >out.txt 2>err.txt)
want="No ZX.BUM (in any letter case) in $(winpath "$dist"), $(winpath "$work/a/b"), $(winpath "$work/a") or $(winpath "$work") (searched)"
unix_text "$work/a/b/err.txt" | grep -qF "$want" || fail "no data: no line '$want'"

# 4. The quoting trap as typed into cmd: --data "demo\" --fps 60.
printf '@echo off\r\n"%s" --data "demo\\" --fps 60 >trap_out.txt 2>trap_err.txt\r\necho status=%%errorlevel%%\r\n' \
  "$(winpath "$exe")" >trap.bat
"$wine_run" cmd /c trap.bat >cmd_out.txt 2>cmd_err.txt
unix_text trap_err.txt
unix_text cmd_out.txt | grep -qx 'status=1' || fail "quoting trap: $(unix_text cmd_out.txt)"
# (cmd leaves the spaces before the redirection in the line)
unix_text trap_err.txt | grep -qx 'The --data value demo" --fps 60 *holds a quotation mark\.' ||
  fail "quoting trap: not recognised"
unix_text trap_err.txt | grep -qF 'without the trailing backslash: --data "demo"' || fail "quoting trap: no folder to type"
unix_text trap_err.txt | grep -qF 'with the backslash doubled: --data "demo\\"' || fail "quoting trap: no doubled form"

# 5. play-demo.bat: a failed start waits for a key, a good one ends at once.
mkdir -p nodemo
cp "$dist/jadekite.exe" "$dist/SDL2.dll" "$dist/play-demo.bat" nodemo/
echo | "$wine_run" cmd /c "$(winpath "$work/nodemo/play-demo.bat")" >bat_fail.txt 2>&1
unix_text bat_fail.txt; echo  # pause ends without a newline
unix_text bat_fail.txt | grep -q 'The folder given with --data does not exist: .*nodemo\\demo$' ||
  fail "play-demo.bat: the reason is not in its window"
unix_text bat_fail.txt | grep -q 'Jade Kite stopped' || fail "play-demo.bat: no pause after a failed start"
echo | "$wine_run" cmd /c "$(winpath "$dist/play-demo.bat")" --smoke-test 30 >bat_good.txt 2>&1
unix_text bat_good.txt | grep -q '^SMOKE_TEST_DONE frames=30 fault_ip=0x0000 ' || fail "play-demo.bat: no smoke run"
unix_text bat_good.txt | grep -q 'Jade Kite stopped' && fail "play-demo.bat: paused after a good run"
rm -f "$dist/jadekite_error.log" "$dist/jadekite.ini"

# 6. The demo's banner (its own CR LF, written through DOS) ends in one CR LF.
"$wine_run" "$exe" --data "$(winpath "$dist/demo")" --smoke-test 30 >smoke.txt 2>smoke_err.txt
status=$?
[ $status -eq 0 ] || fail "smoke run: exit status $status"
grep -q "^JADE KITE DEMO - our own little side-scroller$cr\$" smoke.txt || fail "banner line not ending in CR LF"
grep -q "$cr$cr" smoke.txt && fail "CR CR in the program's output"

# 7. Started from cmd in a terminal (script gives Wine a console): the
# program attaches to cmd's console, its letters outside ASCII come out
# whole, and what is written last (help, at exit) still arrives.  Escape
# sequences and spaces (Wine may draw a space as a cursor move) are left out.
console_run() {  # <args...>: cmd /c jadekite.exe <args>, the terminal's text
  script -qec "$(printf '%s ' "$wine_run" cmd /c "'$(winpath "$exe")'" "$@")" /dev/null </dev/null >console.txt 2>&1
  sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' console.txt | tr -d ' \r'
}
text=$(console_run --data "'Z:\\Kité 数据\\x'")
echo "$text"
echo "$text" | grep -qxF 'Thefoldergivenwith--datadoesnotexist:Z:\Kité数据\x' || fail "console: the message is not readable"
console_run --help | grep -qxF 'Usage:jadekite[options]' || fail "console: no help"
echo PASS
