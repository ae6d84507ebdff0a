# What scripts/check-wheel runs inside the clean root, as a new user of the
# wheel would: a fresh venv, the wheel installed from a file, the import, the
# demo session against the local policy service, mypy --strict reading the
# stubs from the wheel, and the module's Unicode tests.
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
# The first start also compiles the standard library's bytecode (Debian's
# packages ship none).
start=$(date +%s%N)
"$py" -c 'import tavimor_revizer_client' || fail "the import failed"
echo "python -c 'import tavimor_revizer_client', first: $(ms_since "$start") ms"

say "the demo's policy service, mypy and pytest (wheels from PyPI, installed offline)"
# grpcio's wheel, a native module too, installed the same way first: the
# peer of the figures above and below.
grpcio=$(ls "$here"/wheels/grpcio-[0-9]*.whl)
start=$(date +%s%N)
"$py" -m pip install --no-index --no-deps -q "$grpcio" || fail "installing grpcio failed"
echo "pip install $(basename "$grpcio") (the peer): $(ms_since "$start") ms"
"$py" -m pip install --no-index --find-links "$here/wheels" -q "$here"/wheels/*.whl || fail "installing them failed"

say "import, warm: medians of five rounds, the peers alternating"
"$py" - <<'EOF'
import statistics, subprocess, sys, time

def wall(code):
    start = time.perf_counter()
    subprocess.run([sys.executable, "-c", code], check=True)
    return (time.perf_counter() - start) * 1000

codes = ["pass", "import asyncio", "import grpc", "import tavimor_revizer_client"]
rounds = [[wall(code) for code in codes] for _ in range(5)]
median = {code: statistics.median(r[i] for r in rounds) for i, code in enumerate(codes)}
for code in codes:
    print(f"python -c '{code}': {median[code]:.0f} ms")
print(f"import tavimor_revizer_client / import grpc: {median[codes[3]] / median[codes[2]]:.2f}")
EOF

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

say "the module's Unicode tests (its ICU data and grapheme rules)"
"$py" -m pytest -q -p no:cacheprovider tests/python/test_unicode.py tests/python/test_event_payloads.py \
  || fail "the Unicode tests failed"
say "all checks passed in the clean root"
