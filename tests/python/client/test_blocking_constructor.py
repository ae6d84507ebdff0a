"""The blocking constructor against peers that accept a connection and never
speak (a TLS server that sends no handshake, a proxy that never answers
CONNECT): the process's other threads run while it waits, Ctrl-C ends it,
and a daemon thread stuck in it does not keep the process from exiting.
Each case runs in a child interpreter of its own."""

import json
import signal
import socket
import subprocess
import sys
import textwrap
import threading

import pytest

from client_support import child_env


class SilentPeer:
    """Accepts every connection on loopback and never sends a byte."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.held = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                self.held.append(self.listener.accept()[0])
            except OSError:
                return

    def close(self):
        self.listener.close()
        for connection in self.held:
            connection.close()


@pytest.fixture
def silent_peer():
    peer = SilentPeer()
    yield peer
    peer.close()


# How each peer is reached: the endpoint and the variables of the child.
WAYS = {
    "tls handshake": lambda port: (f"https://127.0.0.1:{port}", {}),
    "proxy CONNECT": lambda port: ("http://example.invalid:50051", {"http_proxy": f"http://127.0.0.1:{port}"}),
}

# The connection attempt's bound in the children: ten times the hang guard
# below, itself a hundred times what the paths under test take. A child
# that waited for its connect to end would be told from a slow one by that
# factor of ten.
BOUND_MS = 600_000
HANG_GUARD = 60

INTERRUPTED = """
import json, signal, sys, threading, time
from tavimor_revizer_client import RevizerClient

# Run from a background job, the suite passes on SIGINT ignored: take it as
# an interpreter started from a terminal does.
signal.signal(signal.SIGINT, signal.default_int_handler)

count = 0
def counter():
    global count
    while True:
        count += 1
        if count == 50:
            print("counted", flush=True)
        time.sleep(0.001)

print("connecting", flush=True)
threading.Thread(target=counter, daemon=True).start()
try:
    RevizerClient({endpoint!r}, "t")
    print(json.dumps("connected"))
except KeyboardInterrupt:
    print(json.dumps({{"counted": count}}))
"""


def start_child(code, tmp_path, variables):
    variables = {"_TAVIMOR_TEST_CONNECT_TIMEOUT_MS": str(BOUND_MS), **variables}
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], env=child_env(tmp_path, **variables),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def read_line(child, within):
    """The child's next line, or "" when none came `within` seconds."""
    lines = []
    reader = threading.Thread(target=lambda: lines.append(child.stdout.readline()), daemon=True)
    reader.start()
    reader.join(within)
    return lines[0] if lines else ""


@pytest.mark.parametrize("way", WAYS)
def test_ctrl_c_ends_the_wait_while_other_threads_run(silent_peer, tmp_path, way):
    """Another thread counts fifty ticks while the constructor waits (it
    says so only then); the signal sent after that ends the wait, with the
    attempt's bound still far off: a wait that held the interpreter lock,
    or let the signal wait for the connect, would see neither happen
    before the bound."""
    endpoint, variables = WAYS[way](silent_peer.port)
    child = start_child(INTERRUPTED.format(endpoint=endpoint), tmp_path, variables)
    try:
        assert child.stdout.readline() == "connecting\n"
        assert read_line(child, HANG_GUARD) == "counted\n", "the other thread did not run during the wait"
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=HANG_GUARD)
    finally:
        child.kill()
        child.wait()
    assert (child.returncode, err) == (0, "")
    found = json.loads(out)
    assert found["counted"] >= 50


DAEMON = """
import threading, time
from tavimor_revizer_client import RevizerClient

threading.Thread(target=lambda: RevizerClient({endpoint!r}, "t"), daemon=True).start()
time.sleep(0.3)
print("exiting", flush=True)
"""


@pytest.mark.parametrize("way", WAYS)
def test_a_daemon_thread_in_the_constructor_lets_the_process_exit(silent_peer, tmp_path, way):
    endpoint, variables = WAYS[way](silent_peer.port)
    child = start_child(DAEMON.format(endpoint=endpoint), tmp_path, variables)
    try:
        out, err = child.communicate(timeout=HANG_GUARD)
    finally:
        child.kill()
        child.wait()
    assert (child.returncode, out, err) == (0, "exiting\n", "")
