#!/usr/bin/env bash
# Translation time, generated source size and -O2 compile time (2 jobs) of a
# generated guest with about 60 KiB of reachable code.
# Usage: translate_size.sh TESTGEN TRANSLATE NASM CXX SOURCE_DIR WORK_DIR
set -euo pipefail
testgen=$1 translate=$2 nasm=$3 cxx=$4 src=$5 work=$6
mkdir -p "$work/gen"
"$testgen" --mode random --seed 60 --sections 390 --asm "$work/g.asm" --meta "$work/g_meta.h"
"$nasm" -f bin -I"$src/guests/" -o "$work/g.exe" "$work/g.asm"
code=$(stat -c %s "$work/g.exe")
t0=$(date +%s.%N)
"$translate" --input "$work/g.exe" --profile plain --out "$work/gen" --chunks 16
t1=$(date +%s.%N)
size=$(cat "$work"/gen/*.cpp | wc -c)
t2=$(date +%s.%N)
ls "$work"/gen/*.cpp | xargs -P 2 -I{} "$cxx" -std=c++20 -O2 -I"$src" -c {} -o {}.o
t3=$(date +%s.%N)
insns=$(grep '^instructions:' "$work/gen/zx_report.txt" | cut -d' ' -f2)
echo "TRANSLATE_SIZE_BENCH image_bytes=$code instructions=$insns translate_s=$(awk "BEGIN{print $t1 - $t0}") generated_bytes=$size compile_O2_2jobs_s=$(awk "BEGIN{print $t3 - $t2}") (targets: seconds; < 180 s)"
