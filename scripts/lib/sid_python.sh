# Shared by scripts/bootstrap and scripts/lib/cross_aarch64.sh (sourced after
# debian_mirror.sh and private_apt.sh).
# Debian stable has no Python 3.14: take unstable's binary packages, unpack
# them into a private prefix and let the interpreter run on the prefix's own
# C library.
#   sid_unpack ARCH PREFIX PACKAGE...   Debian unstable's packages of ARCH
#                                       unpacked (dpkg -x) into PREFIX
#   install_sid_python ARCH PREFIX PACKAGE...
#       Python 3.14 in PREFIX (wiped first) from PACKAGE... (the interpreter's
#       are in sid_python_packages), checked by running it (under qemu-user
#       for arm64 on another machine)
sid_python_packages=(
  python3.14 python3.14-minimal libpython3.14 libpython3.14-minimal
  libpython3.14-stdlib libpython3.14-dev python3.14-venv python3-pip-whl
  python3-setuptools-whl libc6 libgcc-s1 libstdc++6 libssl3t64 libffi8
  libexpat1 zlib1g libbz2-1.0 liblzma5 libmpdec4 libsqlite3-0 libuuid1
  libncursesw6 libtinfo6 libreadline8t64 libzstd1
)

sid_unpack() {
  local arch=$1 prefix=$2 work status=0
  shift 2
  work=$(mktemp -d)
  mkdir -p "$work/debs"
  sid_sources "$work/sources.list" || status=1
  if [ $status -eq 0 ]; then
    private_apt "$work" "$arch" "$work/sources.list" update -qq || status=2
  fi
  if [ $status -eq 0 ]; then
    (cd "$work/debs" && private_apt "$work" "$arch" "$work/sources.list" download "$@" >/dev/null) || status=3
  fi
  if [ $status -eq 0 ]; then
    local deb
    for deb in "$work"/debs/*.deb; do "${sudo_cmd[@]}" dpkg -x "$deb" "$prefix" || status=4; done
  fi
  rm -rf "$work"
  case $status in
    1) echo "cannot name Debian unstable's sources" >&2 ;;
    2) echo "cannot read Debian unstable's package lists (is the registry reachable?)" >&2 ;;
    3) echo "downloading from Debian unstable failed: $*" >&2 ;;
    4) echo "unpacking into $prefix failed" >&2 ;;
  esac
  return $status
}

install_sid_python() {
  local arch=$1 prefix=$2 runner=()
  shift 2
  if [ "$arch" != "$(dpkg --print-architecture)" ]; then
    [ "$arch" = arm64 ] || { echo "no way to run $arch programs here" >&2; return 1; }
    runner=(qemu-aarch64-static)
  fi
  # The prefix is wiped before unpacking: refuse anything but a dedicated
  # absolute directory (never /, /usr, the home directory or the project).
  case "$prefix" in
    /*/*|/opt/*|/tmp/*) ;;
    *) echo "refusing to use '$prefix' as the Python prefix: give an absolute directory of its own" >&2; return 1 ;;
  esac
  case "$(cd / && realpath -m "$prefix")" in
    /|/usr|/usr/*|/etc|/etc/*|/home|/root|"$HOME"|"$root"|"$root"/*) echo "refusing to wipe '$prefix'" >&2; return 1 ;;
  esac
  "${sudo_cmd[@]}" rm -rf "$prefix"
  "${sudo_cmd[@]}" mkdir -p "$prefix"
  sid_unpack "$arch" "$prefix" "$@" || return 1
  local libdir loader
  libdir=$(ls -d "$prefix"/usr/lib/*-linux-gnu* | head -n1)
  loader=$(ls "$libdir"/ld-linux-*.so.* 2>/dev/null | head -n1)
  [ -n "$loader" ] || { echo "no dynamic loader found in $libdir" >&2; return 1; }
  "${sudo_cmd[@]}" patchelf --set-interpreter "$loader" --force-rpath --set-rpath "$libdir" "$prefix/usr/bin/python3.14"
  if [ ${#runner[@]} -gt 0 ]; then
    # Debian's packages ship no bytecode, and under qemu compiling the
    # standard library at each start costs seconds: this machine's Python
    # 3.14 (scripts/bootstrap's) compiles it once; bytecode depends on the
    # Python version, not the machine.
    "${sudo_cmd[@]}" "${REVIZER_PY_PREFIX:-/opt/python3.14}/usr/bin/python3.14" -m compileall -q -j 4 \
      "$prefix/usr/lib/python3.14" >/dev/null || { echo "compiling the standard library failed" >&2; return 1; }
  fi
  "${runner[@]}" "$prefix/usr/bin/python3.14" -c 'import ssl, sqlite3, ctypes, asyncio' \
    || { echo "the unpacked interpreter does not start" >&2; return 1; }
}
