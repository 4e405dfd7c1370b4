#!/bin/sh
# The demo's scripted smoke run (3500 refresh ticks: 50 s of play at 70 Hz)
# headless, translated and through the interpreter, alternated in one run so
# that both see the same machine load; prints each engine's median wall time,
# how many times faster than real time it plays, and the ratio of the two.
#   bench_engines.sh <jadekite> <demo data> [rounds]
set -eu
prog=$(cd "$(dirname "$1")" && pwd)/$(basename "$1"); data=$(cd "$2" && pwd); rounds=${3:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ticks=3500
real_s=$(awk "BEGIN {print $ticks / 70}")
run() {
  start=$(date +%s.%N)
  "$prog" --data "$data" --config none.ini --smoke-test $ticks --widescreen 16:9 "$@" >out.txt 2>/dev/null
  end=$(date +%s.%N)
  grep -q 'fault_ip=0x0000' out.txt || { echo "the run faulted" >&2; exit 1; }
  awk "BEGIN {print $end - $start}"
}
: >translated.txt
: >interpreted.txt
i=0
while [ $i -lt "$rounds" ]; do
  run >>translated.txt
  run --interpret >>interpreted.txt
  i=$((i + 1))
done
median() { sort -n "$1" | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
t=$(median translated.txt)
n=$(median interpreted.txt)
printf 'engine        median wall s  x real time (%s s of play)\n' "$real_s"
awk -v r="$real_s" -v t="$t" -v n="$n" 'BEGIN {
  printf "translated    %12.3f  %8.1f\n", t, r / t
  printf "interpreted   %12.3f  %8.1f\n", n, r / n
  printf "interpreted / translated wall time: %.2f\n", n / t
}'
