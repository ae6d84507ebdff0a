"""Calls against real peers whose connections end for ordinary reasons (not
a test: run by hand, against any build through PYTHONPATH). Each mode
starts what it needs on 127.0.0.1 with its files in a temporary directory,
stops it at the end (on Ctrl-C too), and prints a short report whose lines
stay the same from run to run but for the figures, so that two builds'
outputs can be set side by side. It exits non-zero only when the harness
fails (a peer that does not start, a call reported ok that the peer never
processed); failed calls are the figures, not a failure.

    PYTHONPATH=<build>/python_pkg .venv/bin/python bench/python/real_peers.py MODE [options]

Every report gives: calls ok, failed by error text (ports shown as
<port>), the bursts of failures (runs of failed calls in the order calls
ended) and the longest one (its calls, and the time from its first call's
start to its last one's end), the calls that ended
later than their deadline (or cancel time) plus 100 ms, and, from the
peer's own record of the event ids it processed, the calls processed more
than once and those processed but reported failed. Every call is given up
--grace seconds after its deadline at the latest (counted as a failure).

    nginx-reload [--keepalive-requests 1000] [--max-streams N] [--workers 2]
                 [--in-flight 64] [--seconds 30] [--reload-every 0.3] [--deadline-ms 2000]
                 [--worker-shutdown-timeout 5s] [--answer-ms 0|LO-HI|W:LO-HI,...] [--delay-ms MS]
                 [--count-frames] [--clients ours,grpc.aio] [--figures FILE]
        Debian's nginx (apt-get install nginx) with its own prefix, h2c on
        a port, grpc_pass to a backend that records the event ids it
        processed (recording_backend.py, grpc.aio) and answers each
        --answer-ms after it came (a range is drawn from, a mix of weighted
        ranges too: answer_delays.py), keepalive_requests as given; reloaded
        (SIGHUP to its master) every --reload-every seconds while
        --in-flight calls are kept in flight, with this client and then
        with grpc.aio (each against a fresh nginx and backend). An old
        worker closes the connections it still has --worker-shutdown-timeout
        after a reload (200ms with --answer-ms 300: the calls it still
        carries are cut). --delay-ms puts delay_relay.py in front of nginx
        (twice that is the round trip); --count-frames puts
        frame_count_relay.py in front of it all, which counts the client's
        PINGs and its empty SETTINGS frames after its first on a
        connection. The report also gives the reloads sent and those nginx
        logged, the calls answered (all in time) per second, the calls that
        failed before the backend saw them while a call that began later
        was answered, and with --count-frames those PINGs and SETTINGS per
        answered call (budget_figures.py; --figures appends them to FILE as
        a JSON line per client).

    tunnel-tls [--keepalive-requests 100] [--in-flight 64] [--seconds 60] [--reload-every 0] ...
        The same nginx serving TLS with HTTP/2 (the test certificates of
        tests/peers/make_test_certs.sh; the client trusts their CA through
        SSL_CERT_FILE) behind Debian's tinyproxy (apt-get install tinyproxy)
        as the CONNECT proxy (https_proxy). nginx ending connections after
        --keepalive-requests is the fault here.

    rolling-drain [--callers 8] [--seconds 10] [--serve-calls 100] [--deadline-ms 2000]
        A load balancer (h2_peer.py) whose every other new connection sends
        GOAWAY with last stream id 0 right after its SETTINGS (and closes);
        the others answer --serve-calls calls, then send GOAWAY with the
        last one's stream and close once it is answered (0: never).
        (reconnect_peers.py's two-draining-of-three has two going away for
        each one that serves.) Callers
        back to back, with this client and then with grpc.aio (each against
        a fresh peer): the share of calls that succeed.

    slow-spell [--callers 8] [--spells 8] [--spell-seconds 1] [--deadline-ms 200]
               [--answer-ms 400] [--fast-seconds 10] [--cancel] [--max-seconds 300]
        A server (h2_peer.py) whose first --spells connections each answer
        --answer-ms after a request came, past the calls' deadline, for
        --spell-seconds; then the connection goes away (GOAWAY with the
        highest stream it got, closed once no stream is open); every later
        connection answers at once. Callers back to back until the server
        has been fast for --fast-seconds, with this client and then with
        grpc.aio: what fails after the server is fast, and when the first
        call succeeded. --cancel: the callers cancel each call after
        --deadline-ms instead (the call's own deadline is 5 s).
"""

import argparse
import asyncio
import collections
import contextlib
import json
import pathlib
import subprocess
import sys
import tempfile
import time

import h2.exceptions

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tests" / "peers"))
sys.path.insert(0, str(ROOT / "tests" / "python" / "client"))
sys.path.insert(0, str(HERE))

from h2_peer import H2Peer, Script  # noqa: E402
from peer_process import ServerProcess  # noqa: E402
from peer_tls import TestCertificates  # noqa: E402
from real_peers_load import (  # noqa: E402
    drive, event_id, every, grpc_aio_client, our_client, prepare_environment, report)
from budget_figures import append_figures, call_figures, per_answer, probe_figures  # noqa: E402
from real_peers_processes import NGINX, TINYPROXY, HarnessError, Nginx, RecordingBackend, Tinyproxy, versions  # noqa: E402
from revizer_stubs import pb2  # noqa: E402

CANCEL_DEADLINE_MS = 5000  # the calls' own deadline when the callers cancel them
DEFAULT_SHUTDOWN_TIMEOUT = "5s"  # nginx's worker_shutdown_timeout unless given
COUNTER_BOUND = 10  # seconds the frame counter may take to print its counts


def test_certificates(directory):
    """make_test_certs.sh's certificates in `directory`, made within a bound."""
    subprocess.run(["sh", str(ROOT / "tests" / "peers" / "make_test_certs.sh"), str(directory)], check=True,
                   stdout=subprocess.DEVNULL, timeout=60)
    return TestCertificates(directory)


def given_up_text(args):
    return f"no end within {args.deadline_ms / 1000 + args.grace:g} s (given up here)"


# --- nginx-reload, tunnel-tls ----------------------------------------------


def nginx_mode(args, tls):
    """This client, then grpc.aio, each against a fresh nginx and backend."""
    tools = (NGINX, TINYPROXY) if tls else (NGINX,)
    print(versions(*tools))
    streams = f", http2_max_concurrent_streams {args.max_streams}" if args.max_streams else ""
    reloads = f", reloaded every {args.reload_every:g} s" if args.reload_every else ""
    shutdown = f", worker_shutdown_timeout {args.worker_shutdown_timeout}" \
        if args.worker_shutdown_timeout != DEFAULT_SHUTDOWN_TIMEOUT else ""
    slow = f", the backend answers after {args.answer_ms} ms" if args.answer_ms != "0" else ""
    slow += f", {2 * args.delay_ms:g} ms round trip (delay_relay.py)" if args.delay_ms else ""
    print(f"{args.mode}: nginx {'TLS' if tls else 'h2c'}{' behind tinyproxy' if tls else ''}, keepalive_requests "
          f"{args.keepalive_requests}{streams}, {args.workers} workers{shutdown}{reloads}{slow}; {args.in_flight} "
          f"calls in flight for {args.seconds:g} s, deadline {args.deadline_ms} ms")
    clients = {"ours": ("revizer client", lambda port, ca: our_client(f"{'https' if tls else 'http'}://127.0.0.1:{port}")),
               "grpc.aio": ("grpc.aio", lambda port, ca: grpc_aio_client(port, args.deadline_ms / 1000, ca))}
    harness_faults = 0
    for key in args.clients.split(","):
        name, make_client = clients[key]
        harness_faults += nginx_run(args, tls, key, name, make_client)
    return harness_faults


def nginx_run(args, tls, client, name, make_client):
    with contextlib.ExitStack() as stack:
        directory = pathlib.Path(stack.enter_context(tempfile.TemporaryDirectory(prefix="real-peers-")))
        backend = RecordingBackend(args.answer_ms)
        stack.callback(backend.stop)
        cert = key = ca = proxy_port = None
        if tls:
            certs = test_certificates(directory / "certs")
            cert, key, ca = certs.server_cert, certs.server_key, certs.ca
        nginx = Nginx(directory, backend.port, args.keepalive_requests, args.max_streams, cert, key, args.workers,
                      args.worker_shutdown_timeout)
        stack.callback(nginx.stop)
        ports = [backend.port, nginx.port]
        if tls:
            proxy = Tinyproxy(directory)
            stack.callback(proxy.stop)
            proxy_port = proxy.port
            ports.append(proxy_port)
        prepare_environment(args.deadline_ms, directory, proxy_port, ca)

        port = nginx.port
        if args.delay_ms:
            relay = stack.enter_context(ServerProcess([sys.executable, str(HERE / "delay_relay.py"), "--upstream-port",
                                                       str(nginx.port), "--delay-ms", str(args.delay_ms)]))
            port = relay.port
            ports.append(port)
        counter = None
        if args.count_frames:
            counter = stack.enter_context(ServerProcess([sys.executable, str(HERE / "frame_count_relay.py"),
                                                         "--upstream-port", str(port)]))
            port = counter.port
            ports.append(port)

        async def load():
            async with make_client(port, ca) as call:
                end = time.monotonic() + args.seconds
                reloader = asyncio.ensure_future(every(args.reload_every, nginx.reload, lambda: end)) \
                    if args.reload_every else None
                log = await drive(call, args.in_flight, lambda: end, args.deadline_ms / 1000 + args.grace,
                                  given_up_text(args), ports)
                sent = await reloader if reloader else 0
                # The report before the client closes: grpc.aio has hung
                # closing its channel after 1,024 callers' failed calls.
                return nginx_report(args, client, name, log, sent, nginx, backend, counter)

        return asyncio.run(load())


def nginx_report(args, client, name, log, sent, nginx, backend, counter=None):
    """Stops nginx and the backend (and the frame counter), prints the run's
    report with what the backend processed; the harness faults."""
    counts = None
    if counter is not None:
        counter.close_stdin()
        line = counter.read_line(timeout=COUNTER_BOUND)
        if line is None:
            raise HarnessError("the frame counter printed no counts")
        counts = json.loads(line)
    nginx.stop()
    reloaded = nginx.reloads_done()
    processed = backend.finish()
    reload_note = f" ({sent} reloads sent, {reloaded} logged by nginx)" if args.reload_every else ""
    faults = report(name + reload_note, log, args.deadline_ms / 1000, processed)
    figures = call_figures(log, args.deadline_ms / 1000, processed, lambda number: event_id(number) in processed)
    figures["answered_per_second"] = figures["answered"] / args.seconds
    print(f"  answered per second: {figures['answered_per_second']:.1f}")
    print(f"  failed before the backend saw them while a later call was answered: "
          f"{figures['failed_unsent_later_answered']}", flush=True)
    if counts is not None:
        figures.update(probe_figures(counts["pings"], counts["empty_settings"], figures["answered"]))
        print(f"  the client's PINGs: {figures['pings']}, empty SETTINGS after its first: {figures['empty_settings']} "
              f"(per answered call: {per_answer(figures['pings_per_answer'])}, "
              f"{per_answer(figures['settings_per_answer'])}); connections: {counts['connections']}", flush=True)
    if args.figures:
        append_figures(args.figures, client, figures)
    return faults


# --- the h2_peer.py servers --------------------------------------------------


class RecordingPeer(H2Peer):
    """The peer, with the event ids its scripts processed (on its thread;
    read once it has stopped) and the moment its last slow spell ended."""

    def __init__(self, script):
        self.processed = collections.Counter()
        self.fast_since = None
        super().__init__(script)

    def connection_count(self):
        with self.lock:
            return len(self.connections)


def connection_index(peer):
    """The number of the connection a script is made for, from 0 (scripts
    are made as their connection is accepted)."""
    with peer.lock:
        return len(peer.connections)


async def answer(conn, request):
    """Processes the request, then answers it; the answer finds the stream
    gone when the client gave up meanwhile."""
    message = pb2.AdjudicatesRequest.FromString(request.body[5:])
    conn.peer.processed.update(event.event_id for event in message.events)
    try:
        await conn.answer_grpc(request)
    except h2.exceptions.ProtocolError:
        pass


SETTLE_BOUND = 5  # seconds a going-away connection waits for its streams
LINGER = 0.1  # seconds between a GOAWAY and the close: the client reads the GOAWAY first


async def settle(conn, last):
    """Waits until no stream up to `last` is open (answered, or reset by the
    client), for SETTLE_BOUND at most."""
    until = time.monotonic() + SETTLE_BOUND
    while time.monotonic() < until:
        if not any(stream_id <= last and not stream.closed for stream_id, stream in list(conn.h2.streams.items())):
            return
        await asyncio.sleep(0.02)


async def go_away(conn, last, settle_first=False):
    """GOAWAY with `last` as the last stream id, then the close once the
    streams up to it are done; `settle_first`: the GOAWAY itself waits for
    them too (the connection goes away idle)."""
    if settle_first:
        await settle(conn, last)
    await conn.goaway(last)
    await close_when_done(conn, last)


async def close_when_done(conn, last):
    """The close that follows a GOAWAY: once the client has had time to read
    it and the streams up to `last` are done."""
    await asyncio.sleep(LINGER)
    await settle(conn, last)
    conn.close()


class RollingDrain(Script):
    """Of every `period` new connections, the first answers `serve_calls`
    calls and drains; the others send GOAWAY(0) right after their SETTINGS,
    or with `crossing` as their first request comes."""

    serve_calls = 100
    period = 2
    crossing = False

    def __init__(self, peer):
        super().__init__(peer)
        self.away = connection_index(peer) % self.period != 0
        self.served = 0
        self.last = None  # the GOAWAY's last stream id, once it is chosen

    async def on_connection(self, conn):
        if self.away and not self.crossing:
            self.leave(conn)

    def leave(self, conn):
        self.last = 0
        conn.spawn(go_away(conn, 0))

    async def on_request(self, conn, request):
        if self.away and self.last is None:
            self.leave(conn)
        if self.last is not None and request.stream_id > self.last:
            return  # never processed
        self.served += 1
        if self.served == self.serve_calls:
            self.last = request.stream_id
            conn.spawn(go_away(conn, self.last))
        await answer(conn, request)


class SlowSpell(Script):
    """The first `spells` connections answer `answer_seconds` late for
    `spell_seconds`; then each takes no new stream, and once the ones it
    took are done (the client gave up on them) it sends GOAWAY with the
    last of them and closes. Later connections answer at once."""

    spells = 8
    spell_seconds = 1.0
    answer_seconds = 0.4

    def __init__(self, peer):
        super().__init__(peer)
        index = connection_index(peer)
        self.slow = index < self.spells
        self.last_spell = index == self.spells - 1
        self.taken = 0  # the highest stream id taken
        self.last = None

    async def on_connection(self, conn):
        if self.slow:
            conn.spawn(self.end_spell(conn))

    async def end_spell(self, conn):
        try:
            await asyncio.sleep(self.spell_seconds)
            self.last = self.taken
            await go_away(conn, self.last, settle_first=True)
        finally:
            # Also when the client closed the connection first.
            if self.last_spell:
                self.peer.fast_since = time.monotonic()

    async def on_request(self, conn, request):
        if self.last is not None and request.stream_id > self.last:
            return  # never processed
        self.taken = max(self.taken, request.stream_id)
        if self.slow:
            await asyncio.sleep(self.answer_seconds)
        await answer(conn, request)


def against_each_client(script, deadline_ms, args, bound, given_up, until_of, peer_class=RecordingPeer):
    """Runs `args.callers` callers with this client and then with grpc.aio,
    each against a fresh `peer_class` peer on `script`, until
    `until_of(peer)()`; yields (client name, peer, log, start) once each run
    is over and its peer stopped."""
    clients = (("revizer client", lambda port: our_client(f"http://127.0.0.1:{port}")),
               ("grpc.aio", lambda port: grpc_aio_client(port, deadline_ms / 1000)))
    with tempfile.TemporaryDirectory(prefix="real-peers-") as directory:
        prepare_environment(deadline_ms, directory)
        for name, make_client in clients:
            with peer_class(script) as peer:
                until = until_of(peer)

                async def load():
                    async with make_client(peer.port) as call:
                        return await drive(call, args.callers, until, bound, given_up, [peer.port])

                started = time.monotonic()
                log = asyncio.run(load())
            yield name, peer, log, started


def rolling_drain(args):
    print(versions())
    RollingDrain.serve_calls = args.serve_calls
    print(f"rolling-drain: every other new connection sends GOAWAY(0) after its SETTINGS, the others answer "
          f"{args.serve_calls or 'every'} calls then go away; {args.callers} callers back to back for "
          f"{args.seconds:g} s, deadline {args.deadline_ms} ms")

    def until_of(peer):
        end = time.monotonic() + args.seconds
        return lambda: end

    harness_faults = 0
    for name, peer, log, _ in against_each_client(RollingDrain, args.deadline_ms, args,
                                                  args.deadline_ms / 1000 + args.grace, given_up_text(args), until_of):
        harness_faults += report(name, log, args.deadline_ms / 1000, peer.processed)
        print(f"  connections accepted: {peer.connection_count()}")
    return harness_faults


def slow_spell(args):
    print(versions())
    SlowSpell.spells, SlowSpell.spell_seconds, SlowSpell.answer_seconds = \
        args.spells, args.spell_seconds, args.answer_ms / 1000
    how = f"the callers cancel each call after {args.deadline_ms} ms" if args.cancel else \
        f"deadline {args.deadline_ms} ms"
    print(f"slow-spell: {args.spells} connections each answer after {args.answer_ms} ms for "
          f"{args.spell_seconds:g} s, then go away once idle; then every answer at once for {args.fast_seconds:g} s; "
          f"{args.callers} callers back to back, {how}")
    if args.cancel:
        deadline_ms = CANCEL_DEADLINE_MS
        bound, given_up = args.deadline_ms / 1000, f"cancelled by the caller after {args.deadline_ms} ms"
    else:
        deadline_ms = args.deadline_ms
        bound, given_up = deadline_ms / 1000 + args.grace, given_up_text(args)

    def until_of(peer):
        hard_end = time.monotonic() + args.max_seconds
        return lambda: hard_end if peer.fast_since is None else min(hard_end, peer.fast_since + args.fast_seconds)

    harness_faults = 0
    for name, peer, log, started in against_each_client(SlowSpell, deadline_ms, args, bound, given_up, until_of):
        fast_since = peer.fast_since
        if fast_since is None:
            print(f"{name}: the {args.spells} spells did not all happen within {args.max_seconds:g} s "
                  f"({peer.connection_count()} connections)")
            continue
        spells = sum(1 for start in log.starts if start < fast_since)
        print(f"{name}: the spells took {fast_since - started:.1f} s ({spells} calls, "
              f"{peer.connection_count()} connections in all)")
        harness_faults += report("  after the server is fast", log, args.deadline_ms / 1000, peer.processed,
                                 since=fast_since, indent="    ")
        print_recovery(log, fast_since)
    return harness_faults


def print_recovery(log, fast_since):
    after = log.indices(fast_since)
    first_ok = next((log.ends[i] for i in after if log.errors[i] == 0), None)
    last_failed = max((log.ends[i] for i in after if log.errors[i] != 0), default=None)
    first = "none" if first_ok is None else f"{first_ok - fast_since:.2f} s"
    last = "none" if last_failed is None else f"{last_failed - fast_since:.2f} s"
    print(f"    after the server is fast: first call ok at {first}, last call failed at {last}")


# --- command line ------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="mode", required=True)

    def mode(name, deadline_ms, seconds):
        p = sub.add_parser(name)
        p.add_argument("--deadline-ms", type=int, default=deadline_ms, help="each call's deadline")
        p.add_argument("--grace", type=float, default=5, help="seconds past the deadline a call is given up here")
        if seconds is not None:
            p.add_argument("--seconds", type=float, default=seconds, help="how long the calls go on")
        return p

    for name, seconds, keepalive, reload_every in (("nginx-reload", 30, 1000, 0.3), ("tunnel-tls", 60, 100, 0)):
        p = mode(name, 2000, seconds)
        p.add_argument("--keepalive-requests", type=int, default=keepalive)
        p.add_argument("--max-streams", type=int, help="http2_max_concurrent_streams (nginx's default: 128)")
        p.add_argument("--workers", type=int, default=2, help="nginx's worker_processes")
        p.add_argument("--in-flight", type=int, default=64)
        p.add_argument("--reload-every", type=float, default=reload_every, help="seconds between reloads (0: none)")
        p.add_argument("--worker-shutdown-timeout", default=DEFAULT_SHUTDOWN_TIMEOUT,
                       help="nginx's worker_shutdown_timeout (e.g. 200ms)")
        p.add_argument("--answer-ms", default="0", help="how long the backend takes to answer: N, LO-HI or W:LO-HI,...")
        p.add_argument("--delay-ms", type=float, default=0,
                       help="one-way delay of a relay between the client and nginx (plain h2c only)")
        p.add_argument("--count-frames", action="store_true",
                       help="count the client's PINGs and empty SETTINGS in a relay (plain h2c only)")
        p.add_argument("--clients", default="ours,grpc.aio", help="ours, grpc.aio or both")
        p.add_argument("--figures", help="a file each client's figures are appended to, as a JSON line")
    p = mode("rolling-drain", 2000, 10)
    p.add_argument("--callers", type=int, default=8)
    p.add_argument("--serve-calls", type=int, default=100,
                   help="calls a served connection answers before it goes away (0: no limit)")
    p = mode("slow-spell", 200, None)
    p.add_argument("--callers", type=int, default=8)
    p.add_argument("--spells", type=int, default=8)
    p.add_argument("--spell-seconds", type=float, default=1.0)
    p.add_argument("--answer-ms", type=int, default=400, help="how late a slow connection answers")
    p.add_argument("--fast-seconds", type=float, default=10, help="how long calls go on once the server is fast")
    p.add_argument("--cancel", action="store_true", help="the callers cancel the calls at --deadline-ms")
    p.add_argument("--max-seconds", type=float, default=300, help="bound of the whole run")
    args = parser.parse_args()

    modes = {"nginx-reload": lambda: nginx_mode(args, tls=False), "tunnel-tls": lambda: nginx_mode(args, tls=True),
             "rolling-drain": lambda: rolling_drain(args), "slow-spell": lambda: slow_spell(args)}
    try:
        harness_faults = modes[args.mode]()
    except HarnessError as error:
        print(f"HARNESS: {error}", file=sys.stderr)
        return 2
    return 1 if harness_faults else 0


if __name__ == "__main__":
    sys.exit(main())
