#!/bin/sh
# What run-ahead costs: the demo's scripted smoke run (3500 refresh ticks, of
# which the level, where frames are run ahead, is ticks 750 to 3500: 39.3 s
# of play) headless with --runahead 0, 1 and 2, alternated in one run so that
# all see the same machine load.  Prints, per depth, the median processor time
# of the whole run (user + system) and its ratio to depth 0, and the
# processor time the stretches run ahead took per second of play in the
# level, as a share of one core (the RUNAHEAD line's own measure: the main
# thread's processor time inside the stretches).  Add --interpret to run the
# game through the interpreter.
#   bench_runahead.sh <jadekite> <demo data> [rounds] [extra options...]
set -eu
prog=$(cd "$(dirname "$1")" && pwd)/$(basename "$1"); data=$(cd "$2" && pwd); rounds=${3:-5}
shift 2
[ $# -gt 0 ] && shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ticks=3500
level_s=$(awk "BEGIN {print (3500 - 750) / 70}")
# Processor seconds of one run (children's user + system, from `times`), and
# the RUNAHEAD line's milliseconds spent ahead.
run() {
  depth=$1
  shift
  cpu=$( ( "$prog" --data "$data" --config none.ini --smoke-test $ticks --widescreen 16:9 --runahead "$depth" "$@" \
           >out.txt 2>/dev/null; times ) | tail -1 |
         awk '{ s = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); s += p[1] * 60 + p[2] } print s }')
  grep -q 'fault_ip=0x0000' out.txt || { echo "the run faulted" >&2; exit 1; }
  ahead=$(sed -n 's/^RUNAHEAD .* stretches=\([0-9]*\) .* ms_mean=\([0-9.]*\) .*/\1 \2/p' out.txt)
  ahead_ms=$(echo "${ahead:-0 0}" | awk '{print $1 * $2}')
  echo "$cpu $ahead_ms"
}
for d in 0 1 2; do : >"depth$d.txt"; done
i=0
while [ $i -lt "$rounds" ]; do
  for d in 0 1 2; do run $d "$@" >>"depth$d.txt"; done
  i=$((i + 1))
done
median() { sort -n -k"$2" "$1" | awk -v k="$2" '{v[NR] = $k} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
c0=$(median depth0.txt 1)
printf 'run-ahead  median cpu s  ratio to 0  ahead ms per s of level play  share of a core\n'
for d in 0 1 2; do
  c=$(median "depth$d.txt" 1)
  a=$(median "depth$d.txt" 2)
  awk -v d="$d" -v c="$c" -v c0="$c0" -v a="$a" -v l="$level_s" 'BEGIN {
    printf "%9d  %11.3f  %10.2f  %27.2f  %14.2f%%\n", d, c, c / c0, a / l, a / l / 10
  }'
done
