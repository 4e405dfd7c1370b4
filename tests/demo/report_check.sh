#!/bin/sh
# The translator's reports for the demo list no unresolved indirect jump or
# call and no undecodable or unsupported instruction.
#   report_check.sh <report>...
bad=0
for r in "$@"; do
  [ -s "$r" ] || { echo "missing report $r"; exit 1; }
  awk '/^indirect jumps/ {s = 1; next}
       /^undecodable/    {s = 2; next}
       /^overlapping/    {s = 0}
       s && NF           {print FILENAME ": " $0; bad = 1}
       END               {exit bad}' "$r" || bad=1
done
[ $bad -eq 0 ] && echo REPORT_CLEAN
exit $bad
