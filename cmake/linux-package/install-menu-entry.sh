#!/bin/sh
# Adds Jade Kite to your applications menu (for you alone, nothing is
# installed for other users): the entry starts jadekite.sh from this folder,
# so run this again after moving the folder.
#   ./install-menu-entry.sh           add (or update) the entry
#   ./install-menu-entry.sh --remove  take it away again
set -eu
here=$(cd "$(dirname "$0")" && pwd)
case ${XDG_DATA_HOME:-} in
  /*) data=$XDG_DATA_HOME ;;
  *) data=${HOME:?HOME is not set}/.local/share ;;
esac
apps=$data/applications
icons=$data/icons/hicolor/256x256/apps
entry=$apps/jadekite.desktop

refresh() {
  if command -v update-desktop-database >/dev/null 2>&1; then update-desktop-database "$apps" 2>/dev/null || true; fi
}

case ${1:-} in
  --remove)
    rm -f "$entry" "$icons/jadekite.png"
    refresh
    echo "Removed the menu entry ($entry)"
    exit 0 ;;
  "") ;;
  -h|--help) sed -n '2,7s/^# \{0,1\}//p' "$0"; exit 0 ;;
  *) echo "Unknown option: $1" >&2; exit 2 ;;
esac

# A value of a desktop entry: backslashes doubled, line breaks as \n.
string_value() {
  printf '%s' "$1" | sed 's/\\/\\\\/g' | awk 'NR > 1 { printf "\\n" } { printf "%s", $0 }'
}
# One argument of an Exec line: in double quotes, with ", `, $ and \
# escaped by a backslash and % doubled; then escaped as a value.
exec_argument() {
  quoted=$(printf '%s' "$1" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' -e 's/`/\\`/g' -e 's/\$/\\$/g' -e 's/%/%%/g')
  string_value "\"$quoted\""
}
# A replacement text for sed: \, & and the delimiter | escaped.
sed_text() {
  printf '%s' "$1" | sed -e 's/[\\&|]/\\&/g'
}

mkdir -p "$apps" "$icons"
cp "$here/jadekite.png" "$icons/jadekite.png"
launcher=$(exec_argument "$here/jadekite.sh")
demo=$(exec_argument "$here/play-demo.sh")
dir=$(string_value "$here")
tmp=$entry.tmp
grep -v '^#' "$here/jadekite.desktop" |
  sed -e "s|@LAUNCHER@|$(sed_text "$launcher")|" -e "s|@DEMO@|$(sed_text "$demo")|" -e "s|@DIR@|$(sed_text "$dir")|" > "$tmp"
mv "$tmp" "$entry"
refresh
echo "Added Jade Kite to your applications menu ($entry)"
