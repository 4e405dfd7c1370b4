#!/bin/sh
# Plays the demo game that comes with Jade Kite (any options are passed on).
here=$(cd "$(dirname "$0")" && pwd) || exit 1
exec "$here/jadekite.sh" --data "$here/demo" "$@"
