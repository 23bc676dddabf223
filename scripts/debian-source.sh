# Sourced by the scripts that cross-build Windows libraries: fetches a
# Debian source package into a folder of the build tree through a private
# apt configuration with a deb-src entry, so that the system's own sources
# stay untouched and only these calls see the source index.

# fetch_debian_source DEPS_DIR PACKAGE: unpacks PACKAGE's source into
# DEPS_DIR (apt-get source's usual PACKAGE-VERSION folder).
fetch_debian_source() {
  local deps=$1 package=$2
  mkdir -p "$deps/apt/lists/partial" "$deps/apt/cache/archives/partial"
  cat > "$deps/apt/sources.list" <<SRC
deb-src http://deb.debian.org/debian bookworm main
SRC
  local apt_opts=(-o "Dir::Etc::SourceList=$deps/apt/sources.list"
                  -o "Dir::Etc::SourceParts=/nonexistent"
                  -o "Dir::State::Lists=$deps/apt/lists"
                  -o "Dir::Cache=$deps/apt/cache"
                  -o "APT::Sandbox::User=root")
  # The index is fetched once per build tree.
  if ! ls "$deps"/apt/lists/*_source_Sources* >/dev/null 2>&1; then
    apt-get "${apt_opts[@]}" update -q
  fi
  (cd "$deps" && apt-get "${apt_opts[@]}" source -q --only-source "$package")
}
