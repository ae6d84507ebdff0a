# What scripts/check-wheel runs inside the clean root, as a new user of the
# wheel would: a fresh venv, the wheel installed from a file, the import, the
# demo session against the local policy service, and mypy --strict reading
# the stubs from the wheel.
#   bash wheel_session.sh PREFIX WHEEL   (from /srv/check, where check-wheel
#                                         put the project's demo and peers)
set -euo pipefail
prefix=$1
wheel=$2
here=/srv/check
venv=/root/venv
say() { printf '== %s\n' "$*"; }
fail() { printf 'wheel session: %s\n' "$*" >&2; exit 1; }
ms_since() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }

say "the root: $(. /etc/os-release && echo "$PRETTY_NAME"), $(dpkg-query -W | wc -l) packages"
for compiler in cc gcc c++ g++ clang; do
  if "$compiler" --version >/dev/null 2>&1; then fail "$compiler runs here: the root is not clean"; fi
done
echo "cc --version: $(cc --version 2>&1 || true)"
dev=$(dpkg-query -W -f '${Package}\n' | grep -- '-dev$' || true)
[ -z "$dev" ] || fail "development packages installed: $dev"
echo "development packages (*-dev): none"

. "$here/venv.sh"
new_venv "$prefix" "$venv" || fail "making the venv failed"
py="$venv/bin/python"
echo "python: $("$py" -c 'import sys; print(sys.version.split()[0], sys.executable)')"

say "pip install the wheel"
start=$(date +%s%N)
"$py" -m pip install --no-index --no-deps -q "$wheel" || fail "pip install failed"
echo "pip install $(basename "$wheel"): $(ms_since "$start") ms"
"$py" -m pip list --format=freeze 2>/dev/null | grep -v '^pip=='

say "import"
# The first start compiles the standard library's bytecode (Debian's
# packages ship none); the warm figure is the median of five more.
start=$(date +%s%N)
"$py" -c 'import tavimor_revizer_client' || fail "the import failed"
echo "python -c 'import tavimor_revizer_client', first: $(ms_since "$start") ms"
"$py" - <<'EOF'
import statistics, subprocess, sys, time

def wall(code):
    start = time.perf_counter()
    subprocess.run([sys.executable, "-c", code], check=True)
    return (time.perf_counter() - start) * 1000

rounds = [(wall("import tavimor_revizer_client"), wall("pass")) for _ in range(5)]
with_import = statistics.median(r[0] for r in rounds)
bare = statistics.median(r[1] for r in rounds)
print(f"python -c 'import tavimor_revizer_client': {with_import:.0f} ms (median of 5; "
      f"python -c pass: {bare:.0f} ms, so the import adds {with_import - bare:.0f} ms)")
EOF

say "the demo's policy service and mypy (wheels from PyPI, installed offline)"
"$py" -m pip install --no-index --find-links "$here/wheels" -q "$here"/wheels/*.whl || fail "installing them failed"

say "the demo session against the local policy service"
cd "$here"
"$py" examples/coding_agent_demo.py | tee /tmp/demo.log
grep -q '^Local policy service stopped$' /tmp/demo.log || fail "the demo did not run to its end"

say "mypy --strict with the stubs from the wheel"
stubs=$("$py" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')/tavimor_revizer_client-stubs/__init__.pyi
[ -f "$stubs" ] || fail "no stubs at $stubs"
echo "stubs: $stubs"
"$py" -m mypy --strict --cache-dir /tmp/mypy-cache examples/coding_agent_demo.py || fail "mypy --strict failed on the demo"
# A mistyped use must be caught, which only the stubs can do.
cat > /tmp/mistyped.py <<'EOF'
from tavimor_revizer_client import Decision, RevizerClient

decision: int = Decision.ALLOW
client = RevizerClient(endpoint=42)
EOF
if "$py" -m mypy --strict --cache-dir /tmp/mypy-cache /tmp/mistyped.py > /tmp/mistyped.log 2>&1; then
  cat /tmp/mistyped.log; fail "mypy found nothing wrong in a mistyped script"
fi
cat /tmp/mistyped.log
grep -q 'Incompatible types in assignment' /tmp/mistyped.log || fail "mypy did not check the script against the stubs"
grep -q 'Argument "endpoint" to "RevizerClient" has incompatible type "int"' /tmp/mistyped.log \
  || fail "mypy did not check the constructor's arguments against the stubs"
say "all checks passed in the clean root"
