# The arm64 side of the wheels, made on an x86_64 Debian machine. Shared by
# scripts/build-wheel and scripts/check-wheel (sourced after apt_install.sh,
# debian_mirror.sh, private_apt.sh and sid_python.sh; uses $root and
# sudo_cmd).
#   aarch64_host_tools   Debian's cross compiler and qemu-user, installed when
#                        missing
#   aarch64_python       an arm64 Python 3.14 in $aarch64_prefix, got the way
#                        scripts/bootstrap gets the x86_64 one; it runs under
#                        qemu-user
#   aarch64_sysroot      $aarch64_sysroot: the arm64 builds of
#                        packaging/debian-dev-packages.txt and what they
#                        depend on, and the arm64 Python's headers
#   aarch64_system       $aarch64_system: Debian's arm64 C library and C++
#                        runtime alone, the system libraries a user's machine
#                        has (qemu's loader prefix when the wheel is tried)
#   aarch64_pip_wheels   pip's options to fetch or install arm64 wheels here
#   with_arm64_binfmt COMMAND...
#                        runs COMMAND where the kernel starts arm64 programs
#                        through qemu-user by itself (so that a test can start
#                        the interpreter again, as sys.executable)
# The Debian packages come from this machine's own apt sources (its release,
# its security updates, its mirror) through a private apt state, not through
# dpkg's multiarch: the machine's package lists, its installed packages and
# its architectures stay as they are, no arm64 package can hold back an
# upgrade of its amd64 twin, and the whole cross set-up is one directory to
# delete. Each use asks apt which versions the sources offer and remakes a
# directory only when they changed: the arm64 wheel bundles what the archive
# offers that day, security updates included (the x86_64 wheel bundles what
# the machine has installed).

aarch64_prefix=${REVIZER_AARCH64_PY_PREFIX:-/opt/python3.14-aarch64}
if [ "$(id -u)" -eq 0 ]; then
  cross_cache=${REVIZER_CROSS_CACHE:-/var/cache/tavimor-revizer-cross}
else
  cross_cache=${REVIZER_CROSS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavimor-revizer-cross}
fi
aarch64_sysroot="$cross_cache/sysroot-arm64"
aarch64_system="$cross_cache/system-arm64"
# pip's options for arm64 wheels of CPython 3.14 on another machine (pip
# takes each platform tag as it is given, older manylinux ones included).
aarch64_pip_wheels=(
  --only-binary=:all: --implementation cp --python-version 3.14 --abi cp314
  --platform manylinux_2_34_aarch64 --platform manylinux_2_28_aarch64
  --platform manylinux_2_17_aarch64 --platform manylinux2014_aarch64
)

cross_say() { printf 'cross: %s\n' "$*"; }
cross_die() { printf 'cross: error: %s\n' "$*" >&2; exit 1; }

aarch64_host_tools() {
  install_missing g++-aarch64-linux-gnu qemu-user-static || cross_die "installing the cross tools failed"
}

aarch64_python() {
  [ -f "$aarch64_prefix/.bootstrap-complete" ] && return 0
  cross_say "installing an arm64 Python 3.14 into $aarch64_prefix"
  # Without the C++ runtime and libgcc_s, which the interpreter does not
  # need: the module then loads those of the system it runs on (the
  # sysroot's in the build, Debian 12's when the wheel is tried).
  local packages=() p
  for p in "${sid_python_packages[@]}"; do
    case "$p" in libstdc++6|libgcc-s1) ;; *) packages+=("$p") ;; esac
  done
  install_sid_python arm64 "$aarch64_prefix" "${packages[@]}" || cross_die "installing the arm64 Python failed"
  "${sudo_cmd[@]}" touch "$aarch64_prefix/.bootstrap-complete"
}

# unpack_arm64 DIR PACKAGE...: DIR holds PACKAGE... and their dependencies,
# the versions this machine's apt sources offer now.
unpack_arm64() {
  local dir=$1 state="$cross_cache/apt-arm64" wanted deb
  shift
  if ! private_apt "$state" arm64 system update -qq; then
    [ -f "$dir/.packages" ] || cross_die "cannot read the arm64 package lists (is the registry reachable?)"
    cross_say "cannot read the arm64 package lists: $dir stays as it is"
    return 0
  fi
  wanted=$(private_apt "$state" arm64 system install -s --no-install-recommends "$@" | awk '$1 == "Inst" { print $2, $3 }' | tr -d '(') \
    || cross_die "apt cannot resolve the arm64 packages: $*"
  [ -n "$wanted" ] || cross_die "apt resolved no arm64 packages for: $*"
  [ "$(cat "$dir/.packages" 2>/dev/null)" = "$wanted" ] && return 0
  cross_say "unpacking $(echo "$wanted" | wc -l) arm64 packages into $dir"
  private_apt "$state" arm64 system clean
  private_apt "$state" arm64 system install -d -y -qq --no-install-recommends "$@" >/dev/null \
    || cross_die "downloading the arm64 packages failed: $*"
  rm -rf "$dir" "$dir.partial"
  mkdir -p "$dir.partial"
  for deb in "$state"/cache/archives/*.deb; do
    dpkg -x "$deb" "$dir.partial" || cross_die "unpacking $deb failed"
  done
  echo "$wanted" > "$dir.partial/.packages"
  mv "$dir.partial" "$dir"
}

aarch64_sysroot() {
  local packages
  mapfile -t packages < <(grep -v -e '^#' -e '^$' "$root/packaging/debian-dev-packages.txt")
  unpack_arm64 "$aarch64_sysroot" "${packages[@]}"
  # The arm64 Python's headers where the compiler and FindPython look in the
  # sysroot (its pyconfig.h is under the multiarch directory).
  local d
  for d in python3.14 aarch64-linux-gnu/python3.14; do
    mkdir -p "$(dirname "$aarch64_sysroot/usr/include/$d")"
    ln -sfn "$aarch64_prefix/usr/include/$d" "$aarch64_sysroot/usr/include/$d"
  done
}

aarch64_system() {
  unpack_arm64 "$aarch64_system" libc6 libgcc-s1 libstdc++6
}

# A user and mount namespace with a binfmt_misc instance of its own (Linux
# 6.7 and later), in which qemu-user's arm64 entry is registered as the
# Debian package describes it: the machine's own registrations are untouched.
with_arm64_binfmt() {
  local desc=/usr/share/binfmts/qemu-aarch64 flags=""
  [ -f "$desc" ] || cross_die "$desc is missing (Debian package qemu-user-static)"
  local -A f
  local key value
  while read -r key value; do f[$key]=$value; done < "$desc"
  [ "${f[preserve]}" = yes ] && flags+=P
  [ "${f[credentials]}" = yes ] && flags+=C
  flags+=F  # opened now: the interpreter need not exist inside a chroot
  local entry=":qemu-aarch64:M:${f[offset]}:${f[magic]}:${f[mask]}:${f[interpreter]}:$flags"
  unshare --user --map-root-user --mount --fork /bin/sh -c '
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null \
      || { echo "cross: error: no binfmt_misc of its own in a user namespace (it needs Linux 6.7 or later)" >&2; exit 1; }
    printf "%s" "$1" > /proc/sys/fs/binfmt_misc/register || exit 1
    shift
    exec "$@"
  ' with_arm64_binfmt "$entry" "$@"
}
