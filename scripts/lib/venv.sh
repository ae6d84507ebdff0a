# Shared by scripts/bootstrap, scripts/build-wheel and scripts/check-wheel
# (sourced).
#   new_venv PREFIX DIR   a virtual environment of PREFIX's Python 3.14 with
#                         pip in it
# `python3.14 -m venv` with pip fails with Debian's packages: ensurepip takes
# the system's pip wheel, which breaks on 3.14 (pkgutil has no ImpImporter).
# So the venv starts without pip and the pip wheel of the Python packages
# (PREFIX/usr/share/python-wheels) installs itself.
new_venv() {
  local prefix=$1 dir=$2 pipwhl
  rm -rf "$dir"
  "$prefix/usr/bin/python3.14" -m venv --without-pip "$dir" || return 1
  pipwhl=$(ls "$prefix"/usr/share/python-wheels/pip-*.whl | head -n1)
  [ -n "$pipwhl" ] || return 1
  "$dir/bin/python" "$pipwhl/pip" install -q --no-index "$pipwhl"
}
