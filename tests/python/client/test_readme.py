"""Every ```python block of the README, run as a reader runs it: each in a
fresh interpreter, as a script (so a top-level `await`, which only an
asyncio REPL takes, fails the block).
What reaches a service reaches the local policy service of tests/peers
(policy_server.py) instead: the example endpoint is replaced by its address,
and the configuration (the TAVIMOR_* variables, the env file in a temporary
directory) points at it. Shell blocks are not run: they install and build,
which the suite's set-up does its own way."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

from peer_process import ServerProcess

README = pathlib.Path(__file__).resolve().parents[3] / "README.md"
PEERS = pathlib.Path(__file__).resolve().parents[2] / "peers"
EXAMPLE_ENDPOINT = "https://revizer.example.com"
BLOCK = re.compile(r"^```python\n(.*?)^```$", re.MULTILINE | re.DOTALL)
RUN_TIMEOUT = 60  # seconds for one block: an interpreter, a connection, a few calls

# Runs the block given on stdin as a script named README.md.
RUNNER = """\
import sys
exec(compile(sys.stdin.read(), "README.md", "exec"), {"__name__": "__main__"})
"""


def python_blocks(text):
    """(the line of the block's first line in `text`, the block's code)."""
    return [(text[:match.start(1)].count("\n") + 1, match.group(1)) for match in BLOCK.finditer(text)]


BLOCKS = python_blocks(README.read_text(encoding="utf-8"))


def test_the_blocks_are_found_and_only_python_ones():
    text = "intro\n```python\nx = 1\n```\n\n```sh\nrm -rf /\n```\n    indented = 'not a block'\n```python\ny = 2\n```\n"
    assert python_blocks(text) == [(3, "x = 1\n"), (11, "y = 2\n")]
    assert BLOCKS, "the README has no python block"


def test_the_source_build_installs_the_development_packages_the_build_uses():
    # One list (packaging/debian-dev-packages.txt) feeds the machine's
    # set-up and the arm64 sysroot; the README's apt-get line must name it.
    text = README.read_text(encoding="utf-8").replace("\\\n", " ")
    command = re.search(r"apt-get install ([^\n]*)", text)
    assert command, "the README has no apt-get install line"
    listed = (README.parent / "packaging" / "debian-dev-packages.txt").read_text(encoding="utf-8").splitlines()
    wanted = {line.strip() for line in listed if line.strip() and not line.startswith("#")}
    assert {word for word in command.group(1).split() if word.endswith("-dev")} == wanted


@pytest.fixture(scope="module")
def policy_service():
    with ServerProcess([sys.executable, str(PEERS / "policy_server.py")]) as service:
        yield f"http://127.0.0.1:{service.port}"


@pytest.fixture
def reader_env(policy_service, tmp_path):
    env = {name: value for name, value in os.environ.items()
           if not name.startswith("TAVIMOR_") and name.lower() not in ("https_proxy", "http_proxy", "all_proxy")}
    env.update(TAVIMOR_REVIZER_ENDPOINT=policy_service, TAVIMOR_API_TOKEN="readme-token",
               TAVIMOR_USER_CONFIG_DIR=str(tmp_path), TAVIMOR_HOME_DIR=str(tmp_path))
    return env


@pytest.mark.parametrize("line, code", BLOCKS, ids=[f"README.md:{line}" for line, _ in BLOCKS])
def test_a_python_block_of_the_readme_runs(reader_env, line, code):
    code = code.replace(EXAMPLE_ENDPOINT, reader_env["TAVIMOR_REVIZER_ENDPOINT"])
    # Nothing but the local service is ever reached: a block naming another
    # host should use the example endpoint.
    assert re.findall(r"\w+://(?!127\.0\.0\.1[:/])[\w.-]+", code) == [], f"README.md:{line} names a host"
    result = subprocess.run([sys.executable, "-c", RUNNER], input=code, capture_output=True, text=True,
                            env=reader_env, cwd=reader_env["TAVIMOR_USER_CONFIG_DIR"], timeout=RUN_TIMEOUT)
    assert result.returncode == 0, f"README.md:{line}\n{result.stdout}{result.stderr}"
