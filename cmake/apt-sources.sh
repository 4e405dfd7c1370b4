# Source entries for apt-get source, derived from this machine's own apt
# sources (each binary entry turned into a source entry) and kept in a
# directory of the caller's: the system's configuration and package lists
# are left alone.  Sourced by the scripts that fetch a Debian source package.
#   apt_source_options <dir>   makes <dir> and sets the array apt_opts
apt_source_options() {
  local dir=$1 n=0 f
  rm -rf "$dir"
  mkdir -p "$dir/sources.list.d" "$dir/lists/partial" "$dir/cache/archives/partial"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' "$f" > "$dir/sources.list.d/src$n.list"
    n=$((n + 1))
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed 's/^Types:.*/Types: deb-src/' "$f" > "$dir/sources.list.d/src$n.sources"
    n=$((n + 1))
  done
  apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$dir/sources.list.d"
            -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache" -o "APT::Sandbox::User=root")
  # A source entry that has no sources behind it (not every repository
  # publishes them) only warns; the caller's download says whether its
  # package came.
  apt-get "${apt_opts[@]}" -qq update || true
}
