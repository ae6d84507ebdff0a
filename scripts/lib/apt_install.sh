# Shared by scripts/bootstrap, scripts/build-wheel and scripts/check-wheel
# (sourced; uses sudo_cmd).
#   install_missing PACKAGE...   installs those of the Debian packages that
#                                are not installed yet (the package lists are
#                                read again first); fails when apt-get does
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  printf 'installing Debian packages: %s\n' "${missing[*]}"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get update -qq \
    || { echo "apt-get update failed (is the package registry reachable?)" >&2; return 1; }
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null \
    || { echo "apt-get install failed for: ${missing[*]}" >&2; return 1; }
}
