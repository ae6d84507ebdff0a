# Shared by scripts/bootstrap and scripts/lib/cross_aarch64.sh (sourced).
# apt-get with a state of its own: its own package lists, download cache and
# an empty status file, so the system's apt state (lists, installed
# packages, foreign architectures) is untouched whatever it fetches.
#   private_apt STATE ARCH SOURCES apt-get-arguments...
#     STATE    directory of the lists and the cache (made when missing)
#     ARCH     the Debian architecture of the packages (amd64, arm64)
#     SOURCES  a sources.list file, or "system" for this machine's own
#              sources (its suites, security updates and mirror)
#   sid_sources FILE   writes FILE: Debian unstable's main, on the mirror this
#                      machine's apt sources name (scripts/lib/debian_mirror.sh)
private_apt() {
  local state=$1 arch=$2 sources=$3
  shift 3
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
  local where=(-o Dir::Etc::SourceList="$sources" -o Dir::Etc::SourceParts=/dev/null)
  if [ "$sources" = system ]; then
    where=(-o Dir::Etc::SourceList=/etc/apt/sources.list -o Dir::Etc::SourceParts=/etc/apt/sources.list.d)
  fi
  apt-get "${where[@]}" -o Dir::State::Lists="$state/lists" -o Dir::Cache="$state/cache" \
    -o Dir::State::Status=/dev/null -o APT::Architecture="$arch" -o APT::Architectures="$arch" \
    -o Debug::NoLocking=1 -o APT::Sandbox::User=root "$@"
}

sid_sources() {
  local mirror
  mirror=$(debian_mirror | head -n1)
  [ -n "$mirror" ] || { echo "no Debian archive found in /etc/apt/sources.list or /etc/apt/sources.list.d" >&2; return 1; }
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${mirror%/} sid main" > "$1"
}
