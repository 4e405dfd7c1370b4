#!/bin/sh
# Starts Jade Kite in its own folder (where it keeps its settings, saves and
# screenshots, or in ~/.local/share/jadekite when the folder is read-only),
# with the options given.  Paths given to --data, --config, --replay,
# --record and --dump-bmp are taken from the folder you start it in.
here=$(cd "$(dirname "$0")" && pwd) || exit 1
caller=$(pwd)
n=$#
absolute=0
while [ "$n" -gt 0 ]; do
  arg=$1
  shift
  n=$((n - 1))
  if [ "$absolute" = 1 ]; then
    case $arg in
      /*) ;;
      *) arg=$caller/$arg ;;
    esac
    absolute=0
  else
    case $arg in
      --data|--config|--replay|--record|--dump-bmp) absolute=1 ;;
    esac
  fi
  set -- "$@" "$arg"
done
cd "$here" || exit 1
exec ./jadekite "$@"
