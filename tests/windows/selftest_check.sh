#!/bin/sh
# Runs one self-test and checks both its exit status and its report line
# (Wine may add noise on standard error, so only standard output counts).
#   selftest_check.sh <program> <option> <line that says it passed>
set -u
exe=$1; option=$2; tag=$3
out=$("$exe" "$option" 2>stderr.txt)
status=$?
echo "$out"
[ $status -eq 0 ] || { echo "FAIL: exit status $status"; exit 1; }
echo "$out" | grep -qx "$tag" || { echo "FAIL: no $tag line"; exit 1; }
# A self-test leaves nothing behind in the working directory.
left=$(ls -A | grep -v '^stderr.txt$')
[ -z "$left" ] || { echo "FAIL: left behind: $left"; exit 1; }
echo PASS
