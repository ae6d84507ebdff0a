"""The real peers of bench/python/real_peers.py as child processes on
127.0.0.1: Debian's nginx (reloadable, h2c or TLS, grpc_pass to a backend),
Debian's tinyproxy, and the recording gRPC backend. Each lives in its own
session, so that a Ctrl-C reaches only the script, which then stops them in
order; every wait is bounded."""

import grp
import json
import os
import pathlib
import pwd
import signal
import socket
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tests" / "peers"))

from peer_process import ServerProcess  # noqa: E402

NGINX = "/usr/sbin/nginx"
TINYPROXY = "/usr/bin/tinyproxy"
INSTALL_HINT = {NGINX: "apt-get install nginx", TINYPROXY: "apt-get install tinyproxy"}
START_SECONDS = 10  # for a peer to accept connections
STOP_SECONDS = 10  # for a peer to exit once told to


class HarnessError(RuntimeError):
    """Something the bench needs did not work: not a figure of the client."""


def require(tool):
    if not os.access(tool, os.X_OK):
        raise HarnessError(f"{tool} is missing: install it with `{INSTALL_HINT[tool]}`")


def tool_version(argv):
    """The first line a tool prints about its version (nginx writes it on stderr)."""
    done = subprocess.run(argv, capture_output=True, text=True, timeout=10)
    lines = (done.stdout + done.stderr).strip().splitlines()
    return lines[0] if lines else "?"


def free_port():
    """A port that was free a moment ago (nginx and tinyproxy want a fixed one)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until_accepting(port, process, name, log=None):
    until = time.monotonic() + START_SECONDS
    while time.monotonic() < until:
        if process.poll() is not None:
            break
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    tail = log.read_text()[-2000:] if log is not None and log.exists() else ""
    raise HarnessError(f"{name} did not accept connections on its port (exit status {process.poll()})\n{tail}")


def stop_process(process, signum=signal.SIGTERM):
    """Signals `process` (and, should it linger, kills it and the children it
    still has, by their ids) and reaps it."""
    if process.poll() is not None:
        return
    process.send_signal(signum)
    try:
        process.wait(STOP_SECONDS)
        return
    except subprocess.TimeoutExpired:
        pass
    try:
        children = pathlib.Path(f"/proc/{process.pid}/task/{process.pid}/children").read_text().split()
    except OSError:
        children = []
    process.kill()
    for child in children:
        try:
            os.kill(int(child), signal.SIGKILL)
        except (OSError, ValueError):
            pass
    process.wait(STOP_SECONDS)


class Nginx:
    """nginx with its own prefix in `directory`, its master in the foreground
    (our child), listening on `port` with HTTP/2 (h2c, or TLS with `cert`
    and `key`) and passing every request to the gRPC backend."""

    def __init__(self, directory, backend_port, keepalive_requests, max_streams=None, cert=None, key=None,
                 workers=2, shutdown_timeout="5s"):
        require(NGINX)
        self.dir = pathlib.Path(directory) / "nginx"
        self.dir.mkdir()
        self.port = free_port()
        self.log = self.dir / "error.log"
        (self.dir / "nginx.conf").write_text(nginx_conf(self.dir, self.port, backend_port, keepalive_requests,
                                                        max_streams, cert, key, workers, shutdown_timeout))
        self.process = subprocess.Popen(
            [NGINX, "-p", f"{self.dir}/", "-c", "nginx.conf", "-e", str(self.log), "-g", "daemon off;"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        try:
            wait_until_accepting(self.port, self.process, "nginx", self.log)
        except BaseException:
            self.stop()
            raise

    def reload(self):
        self.process.send_signal(signal.SIGHUP)

    def reloads_done(self):
        """How many reloads the master carried out, from its log."""
        return self.log.read_text(errors="replace").count("(SIGHUP) received") if self.log.exists() else 0

    def stop(self):
        stop_process(self.process)


def nginx_conf(directory, port, backend_port, keepalive_requests, max_streams, cert, key, workers,
               shutdown_timeout):
    # Running as root, nginx would hand its workers to a user that cannot
    # enter the temporary directory.
    user = ""
    if os.geteuid() == 0:
        user = f"user {pwd.getpwuid(os.geteuid()).pw_name} {grp.getgrgid(os.getegid()).gr_name};"
    tls = f"ssl http2;\n        ssl_certificate {cert};\n        ssl_certificate_key {key};" if cert else "http2;"
    streams = f"http2_max_concurrent_streams {max_streams};" if max_streams else ""
    temp = "\n    ".join(f"{kind}_temp_path {directory}/{kind};" for kind in
                        ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    return f"""
{user}
worker_processes {workers};
worker_shutdown_timeout {shutdown_timeout};
pid {directory}/nginx.pid;
error_log {directory}/error.log notice;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    {temp}
    keepalive_requests {keepalive_requests};
    {streams}
    upstream backend {{
        server 127.0.0.1:{backend_port};
        keepalive 128;
    }}
    server {{
        listen 127.0.0.1:{port} {tls}
        location / {{ grpc_pass grpc://backend; }}
    }}
}}
"""


class Tinyproxy:
    """tinyproxy in the foreground as a CONNECT proxy on a port of its own."""

    def __init__(self, directory):
        require(TINYPROXY)
        self.port = free_port()
        config = pathlib.Path(directory) / "tinyproxy.conf"
        config.write_text(f"Port {self.port}\nListen 127.0.0.1\nTimeout 30\nMaxClients 256\n"
                          "Allow 127.0.0.1\nLogLevel Critical\n")
        self.process = subprocess.Popen([TINYPROXY, "-d", "-c", str(config)], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
        try:
            wait_until_accepting(self.port, self.process, "tinyproxy")
        except BaseException:
            self.stop()
            raise

    def stop(self):
        stop_process(self.process)


# grpcio turns calls away (a trailers-only CANCELLED, before the handler
# runs) once about 1,000 wait in the server; behind a proxy that opens an
# upstream connection per call, a client that keeps 1,024 calls in flight
# meets that limit, which then measures the backend, not the client.
PENDING_REQUESTS = (("grpc.server.max_pending_requests", 5000),
                    ("grpc.server.max_pending_requests_hard_limit", 10000))


class RecordingBackend:
    """recording_backend.py as a child process, answering `answer_ms` after
    each request, with grpcio server `options` ((name, value) pairs) beside
    PENDING_REQUESTS. `finish()` ends it and returns what it processed:
    {event id: times}."""

    def __init__(self, answer_ms=0, options=()):
        options = (*PENDING_REQUESTS, *options)
        self.process = ServerProcess([sys.executable, str(HERE / "recording_backend.py"), "--answer-ms",
                                      str(answer_ms), *(f"--option={name}={value}" for name, value in options)],
                                     start_new_session=True)
        self.port = self.process.port

    def finish(self):
        self.process.close_stdin()
        line = self.process.read_line(timeout=30)
        self.process.stop()
        if line is None:
            raise HarnessError("the backend did not report what it processed")
        return json.loads(line)

    def stop(self):
        self.process.stop()


def versions(*tools):
    """One line of the versions that make a run's figures: Python, grpcio,
    h2, the client module's file, and the given tools."""
    import grpc
    import h2

    import tavimor_revizer_client

    parts = [f"Python {sys.version.split()[0]}", f"grpcio {grpc.__version__}", f"h2 {h2.__version__}"]
    parts += [tool_version([tool, "-v"]) for tool in tools]
    return "; ".join(parts) + f"\nclient module: {tavimor_revizer_client.__file__}"
