# What scripts/check-wheel runs to try a wheel as a new user of it would: a
# fresh venv, the wheel installed by the README's command from the directory
# WHEEL is in (beside the other wheels and the sdist: pip must pick WHEEL),
# the import, the demo session against the local policy service, and the
# module's Unicode tests.
#   bash wheel_session.sh clean-root PREFIX WHEEL DIR
#       inside the clean x86_64 root (DIR: /srv/check, where check-wheel put
#       the project's demo, peers and tests, and the wheels they need); also
#       proves the root has no compiler, times the import against grpcio's,
#       and runs mypy --strict reading the stubs from the wheel
#   bash wheel_session.sh qemu PREFIX WHEEL DIR
#       an arm64 wheel under qemu-user on the build machine (DIR: the
#       checkout, with build/wheel-session/ for the venv and the wheels of
#       the peers); also runs a sample of the client tests, against the test
#       peers of the project's build. No timing (an emulator's says nothing),
#       no mypy: the stubs are the x86_64 wheel's byte for byte
#       (scripts/build-wheel checks that)
set -euo pipefail
mode=$1
prefix=$2
wheel=$3
here=$4
say() { printf '== %s\n' "$*"; }
fail() { printf 'wheel session: %s\n' "$*" >&2; exit 1; }
ms_since() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }

case "$mode" in
  clean-root) venv=/root/venv wheels="$here/wheels" tmp=/tmp ;;
  qemu) venv="$here/build/wheel-session/venv" wheels="$here/build/wheel-session/wheels" tmp="$here/build/wheel-session" ;;
  *) fail "unknown mode '$mode'" ;;
esac

if [ "$mode" = clean-root ]; then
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
else
  say "the machine: $(uname -m), running $("$prefix/usr/bin/python3.14" -c 'import platform; print(platform.machine())') programs through qemu-user"
  # The venv as the README's recipe makes it, but pip, the policy service
  # and pytest go in from this machine's pip (their Python compiled here in
  # seconds where qemu takes minutes); the wheel itself is installed by the
  # venv's own pip, as a user's would.
  rm -rf "$venv"
  "$prefix/usr/bin/python3.14" -m venv --without-pip "$venv" || fail "making the venv failed"
  site=$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')
  # into_venv WHEEL...: this machine's pip installs arm64 wheels into the venv.
  . "$here/scripts/lib/cross_aarch64.sh"
  into_venv() {
    "$here/.venv/bin/python" -m pip install -q --no-index --no-deps --target "$site" "${aarch64_pip_wheels[@]}" "$@"
  }
  into_venv "$prefix"/usr/share/python-wheels/pip-*.whl "$wheels"/*.whl || fail "installing pip and the peers failed"
fi
py="$venv/bin/python"
echo "python: $("$py" -c 'import platform, sys; print(sys.version.split()[0], platform.machine(), sys.executable)')"

say "pip install from $(ls "$(dirname "$wheel")" | tr '\n' ' ')"
start=$(date +%s%N)
"$py" -m pip install --no-index --find-links "$(dirname "$wheel")" --only-binary :all: -q tavimor_revizer_client \
  || fail "pip install failed"
echo "pip install tavimor_revizer_client: $(ms_since "$start") ms"
tag=$(sed -n 's/^Tag: //p' "$("$py" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')"/tavimor_revizer_client-*.dist-info/WHEEL)
case "$(basename "$wheel" .whl)" in
  *-"$tag") echo "installed: $(basename "$wheel")" ;;
  *) fail "pip installed the wheel tagged $tag, not $(basename "$wheel")" ;;
esac

say "import"
# The first start also compiles the standard library's bytecode (Debian's
# packages ship none), unless done before.
start=$(date +%s%N)
"$py" -c 'import tavimor_revizer_client' || fail "the import failed"
echo "python -c 'import tavimor_revizer_client', first: $(ms_since "$start") ms"
# Where the libraries came from: the wheel's own, and the system's C and C++
# runtimes (the interpreter brings its own C library).
"$py" - <<'EOF'
import tavimor_revizer_client

loaded = sorted({line.split()[-1] for line in open("/proc/self/maps") if ".so" in line.split()[-1]})
bundled = [path for path in loaded if "tavimor_revizer_client.libs/" in path]
print(f"{tavimor_revizer_client.__file__}\n  with {len(bundled)} libraries of its own from tavimor_revizer_client.libs/")
for path in loaded:
    if any(name in path for name in ("/libc.so", "/libstdc++.so", "/libgcc_s.so")):
        print(f"  {path}")
EOF

if [ "$mode" = clean-root ]; then
  say "the demo's policy service, mypy and pytest (wheels from PyPI, installed offline)"
  # grpcio's wheel, a native module too, installed the same way first: the
  # peer of the figures above and below.
  grpcio=$(ls "$wheels"/grpcio-[0-9]*.whl)
  start=$(date +%s%N)
  "$py" -m pip install --no-index --no-deps -q "$grpcio" || fail "installing grpcio failed"
  echo "pip install $(basename "$grpcio") (the peer): $(ms_since "$start") ms"
  "$py" -m pip install --no-index --find-links "$wheels" -q "$wheels"/*.whl || fail "installing them failed"
fi

if [ "$mode" = clean-root ]; then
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
fi

say "the demo session against the local policy service"
cd "$here"
"$py" examples/coding_agent_demo.py | tee "$tmp/demo.log"
grep -q '^Local policy service stopped$' "$tmp/demo.log" || fail "the demo did not run to its end"

if [ "$mode" = clean-root ]; then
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
fi

say "the module's Unicode tests (its ICU data and grapheme rules)"
"$py" -m pytest -q -p no:cacheprovider tests/python/test_unicode.py tests/python/test_event_payloads.py \
  || fail "the Unicode tests failed"

if [ "$mode" = qemu ]; then
  # Calls, connections (TLS, proxies), event forms and the asyncio bridge,
  # against the C++ test server (of the build, run natively), grpcio's (under
  # qemu here), tinyproxy and OpenSSL's certificates. Not the eight threads'
  # calls, which under emulation outlast the 7 s deadline they must meet.
  say "a sample of the client tests, against the test peers"
  client=tests/python/client
  REVIZER_TEST_EMULATED=1 "$py" -m pytest -q -p no:cacheprovider "$client/test_client_adjudicate.py" "$client/test_client_connect.py" \
    "$client/test_event_coercion.py" "$client/test_async_bridge.py" \
    --deselect "$client/test_async_bridge.py::test_calls_from_eight_threads_each_with_its_own_loop" \
    || fail "the client tests failed"
fi
say "all checks passed ($mode)"
