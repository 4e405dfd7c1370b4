#!/bin/sh
# Runs one self-test and checks both its exit status and its report line
# (Wine may add noise on standard error, so only standard output counts;
# Windows ends its text lines with CR LF).
#   selftest_check.sh <program> <option> <line that says it passed>
set -u
exe=$1; option=$2; tag=$3
"$exe" "$option" >stdout.txt 2>stderr.txt
status=$?
out=$(tr -d '\r' <stdout.txt)
rm -f stdout.txt
echo "$out"
[ $status -eq 0 ] || { echo "FAIL: exit status $status"; exit 1; }
echo "$out" | grep -qx "$tag" || { echo "FAIL: no $tag line"; exit 1; }
echo PASS
