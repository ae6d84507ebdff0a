"""Reproducer of streams the server never processed (not a test: run by hand,
against any build through PYTHONPATH).

    python bench/python/repro_refused_streams.py goaway [--calls 2000] [--every 5] [--in-flight 200]
        An HTTP/2 server (h2_peer.py) that sends GOAWAY after every N requests
        of a connection and answers only the streams up to its last stream
        id: prints the calls that failed out of the calls made, by error.

    python bench/python/repro_refused_streams.py burst [--cancelled 40000] [--streams 64]
        A grpc.aio server (aio_server.py, a child process) limited to 64
        streams; 40,000 calls are started and cancelled, then one more call is
        made and timed. Done with this client and with grpcio's own channel,
        each against a fresh server.

The three modes below print the same lines for any build, so that two
builds' outputs can be set side by side (diff them). Each call's deadline is
--timeout-ms (default 2000, put in TAVIMOR_REVIZER_ADJUDICATES_TIMEOUT_MS
before the client is made); every await is bounded by the deadline plus
--grace seconds. Error texts show the peer's port as <port>. "peer CPU" is
the CPU time of the peer's thread over the calls: when it is close to their
wall time, the peer (Python) was the limit, not the client.

    python bench/python/repro_refused_streams.py refuse-all [--calls 5]
        A server that resets every stream with REFUSED_STREAM. Calls one after
        another: for each, the requests the server received for it (and how
        many of them came after the call had ended), the time it took and its
        error; then the connections the server accepted.

    python bench/python/repro_refused_streams.py goaway-at-once [--seconds 5]
        A server that sends GOAWAY with last stream id 0 right after its
        SETTINGS on every connection and answers nothing. (a) One call: the
        connections opened during it, and after it. (b) Calls one after
        another for --seconds, on a fresh server: calls made, connections
        accepted, errors, and the sockets on the server's port by TCP state
        (TIME_WAIT from /proc/net/tcp and /proc/net/tcp6) once the calls end.
        A connection that ends with a reset leaves no TIME_WAIT: the counters
        of the network namespace (opens, resets sent; shared with anything
        else on the machine) printed beside it show how many ended so.

    python bench/python/repro_refused_streams.py drain [--sequential 200] [--rounds 2] [--concurrent 64]
        A server that takes one request per connection: it answers it, sends
        GOAWAY with its stream as the last stream id and leaves every stream
        above it unprocessed, then closes the connection --linger seconds
        later. (a) Calls one after another; (b) rounds of calls all at once,
        each part on a fresh server: calls answered and failed (by error),
        connections, requests the server received and processed, and the
        event ids it processed more than once.
"""

import argparse
import asyncio
import collections
import gc
import os
import pathlib
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tests" / "peers"))
sys.path.insert(0, str(ROOT / "tests" / "python" / "client"))

from h2_peer import H2Peer, Script  # noqa: E402


def call_bound():
    """Seconds after which the script gives up awaiting a call: its deadline
    (as the client reads it) and then some."""
    try:
        deadline_ms = int(os.environ["TAVIMOR_REVIZER_ADJUDICATES_TIMEOUT_MS"])
    except (KeyError, ValueError):
        deadline_ms = 7000
    return deadline_ms / 1000 + 10


class GoawayEvery(Script):
    """Per connection: on the Nth request, GOAWAY with that request's stream
    as the last one; streams up to it are answered, those above ignored."""

    every = 5

    def __init__(self, peer):
        super().__init__(peer)
        self.seen = 0
        self.last = None

    async def on_request(self, conn, request):
        self.seen += 1
        if self.last is not None and request.stream_id > self.last:
            return
        if self.last is None and self.seen == self.every:
            self.last = request.stream_id
            await conn.goaway(request.stream_id)
        await conn.answer_grpc(request)


async def goaway_calls(port, calls, in_flight):
    from client_support import event
    from tavimor_revizer_client import RevizerClient

    client = RevizerClient(f"http://127.0.0.1:{port}", "test-token")
    limit = asyncio.Semaphore(in_flight)
    outcomes = collections.Counter()
    bound = call_bound()

    async def one(i):
        async with limit:
            try:
                await asyncio.wait_for(client.adjudicate(event(f"goaway-{i}", event_id=f"evt-{i}")), bound)
                outcomes["ok"] += 1
            except TimeoutError:
                outcomes[f"no end within {bound:g} s (cancelled here)"] += 1
            except Exception as error:
                outcomes[f"{type(error).__name__}: {error}"] += 1

    await asyncio.gather(*(one(i) for i in range(calls)))
    return outcomes


def goaway(args):
    GoawayEvery.every = args.every
    os.environ.setdefault("TAVIMOR_REVIZER_ADJUDICATES_TIMEOUT_MS", "20000")
    with H2Peer(GoawayEvery) as peer:
        started = time.monotonic()
        outcomes = asyncio.run(goaway_calls(peer.port, args.calls, args.in_flight))
        took = time.monotonic() - started
    failed = args.calls - outcomes["ok"]
    print(f"goaway every {args.every}: {failed} of {args.calls} calls failed ({took:.2f} s)")
    for text, count in outcomes.most_common():
        if text != "ok":
            print(f"  {count} x {text}")


def start_server(streams):
    server = subprocess.Popen(
        [sys.executable, str(ROOT / "tests" / "peers" / "aio_server.py"), "--max-concurrent-streams", str(streams)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
    )
    return server, int(server.stdout.readline())


async def burst_ours(port, cancelled):
    from client_support import event
    from tavimor_revizer_client import RevizerClient

    client = RevizerClient(f"http://127.0.0.1:{port}", "test-token")
    await asyncio.wait_for(client.adjudicate(event("warm-up")), call_bound())
    tasks = [asyncio.ensure_future(client.adjudicate(event(BURST_TRAJECTORY, event_id=f"burst-{i}"))) for i in range(cancelled)]
    await asyncio.sleep(SETTLE)
    for task in tasks:
        task.cancel()
    await asyncio.wait_for(asyncio.gather(*tasks, return_exceptions=True), call_bound())
    await asyncio.sleep(PAUSE)
    started = time.monotonic()
    try:
        await asyncio.wait_for(client.adjudicate(event("next")), call_bound())
        outcome = "ok"
    except TimeoutError:
        outcome = f"no end within {call_bound():g} s (cancelled here)"
    except Exception as error:
        outcome = f"{type(error).__name__}: {error}"
    return time.monotonic() - started, outcome


async def burst_grpcio(port, cancelled):
    import grpc

    from revizer_stubs import pb2
    from same_request import requests_like_ours

    method = "/tavimor.revizer.v1.RevizerService/Adjudicates"
    # The requests burst_ours sends.
    request = (await requests_like_ours("next", None))(0)
    burst_request = (await requests_like_ours(BURST_TRAJECTORY, lambda number: f"burst-{number}"))(0)
    async with grpc.aio.insecure_channel(f"127.0.0.1:{port}") as channel:
        call = channel.unary_unary(method, request_serializer=pb2.AdjudicatesRequest.SerializeToString,
                                    response_deserializer=pb2.AdjudicatesResponse.FromString)

        async def one(message=request):
            return await call(message, timeout=20)

        await one()
        tasks = [asyncio.ensure_future(one(burst_request)) for _ in range(cancelled)]
        await asyncio.sleep(SETTLE)
        for task in tasks:
            task.cancel()
        await asyncio.wait_for(asyncio.gather(*tasks, return_exceptions=True), 60)
        await asyncio.sleep(PAUSE)
        started = time.monotonic()
        try:
            await one()
            outcome = "ok"
        except Exception as error:
            outcome = f"{type(error).__name__}: {error}"
        return time.monotonic() - started, outcome


SETTLE = 0
PAUSE = 0
BURST_TRAJECTORY = "burst"


def burst(args):
    global SETTLE, PAUSE, BURST_TRAJECTORY
    SETTLE = args.settle
    PAUSE = args.pause
    BURST_TRAJECTORY = args.trajectory
    os.environ.setdefault("TAVIMOR_REVIZER_ADJUDICATES_TIMEOUT_MS", "20000")
    for name, run in (("revizer client", burst_ours), ("grpcio channel", burst_grpcio)):
        server, port = start_server(args.streams)
        try:
            took, outcome = asyncio.run(run(port, args.cancelled))
        finally:
            server.stdin.close()
            server.wait(30)
        print(f"{name}: after {args.cancelled} cancelled calls, the next call: {outcome} after {took:.3f} s")


# --- refuse-all, goaway-at-once, drain ------------------------------------
#
# What the peer saw is counted on the peer's thread (the scripts run on its
# loop) and read here once the calls have ended; a short settle lets requests
# that were already on their way land first.

COUNT_SETTLE = 0.3  # seconds between a call's end and reading the peer's counters


class CountingPeer(H2Peer):
    """The peer, with counters of what its connections' scripts did, by
    event id: requests received, requests processed (answered)."""

    def __init__(self, script):
        self.received = collections.Counter()
        self.processed = collections.Counter()
        super().__init__(script)

    def connection_count(self):
        with self.lock:
            return len(self.connections)

    def cpu_seconds(self):
        """CPU time of the peer's thread so far (its loop runs every
        connection): near the wall time of a run, the peer was the limit."""
        try:
            with open(f"/proc/self/task/{self._thread.native_id}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except (OSError, ValueError, IndexError):
            return float("nan")


def event_id_of(request):
    from revizer_stubs import pb2

    try:
        return pb2.AdjudicatesRequest.FromString(request.body[5:]).events[0].event_id
    except Exception:
        return "<unreadable>"


class RefuseAll(Script):
    async def on_request(self, conn, request):
        self.peer.received[event_id_of(request)] += 1
        await conn.refuse(request.stream_id)


class GoawayAtOnce(Script):
    """GOAWAY with last stream id 0 right after the server's SETTINGS: no
    stream of the connection will be processed. Requests are counted and
    left unanswered."""

    async def on_connection(self, conn):
        await conn.goaway(0)

    async def on_request(self, conn, request):
        self.peer.received[event_id_of(request)] += 1


class OneRequestPerConnection(Script):
    """Answers the connection's first request, then GOAWAY with its stream
    as the last one; streams above it are never processed. The connection is
    closed `linger` seconds after the GOAWAY (never when negative), as a
    server that limits the requests per connection does."""

    linger = 0.5

    def __init__(self, peer):
        super().__init__(peer)
        self.last = None

    async def on_request(self, conn, request):
        event_id = event_id_of(request)
        self.peer.received[event_id] += 1
        if self.last is not None and request.stream_id > self.last:
            return
        first = self.last is None
        if first:
            self.last = request.stream_id
        await conn.answer_grpc(request)
        self.peer.processed[event_id] += 1
        if first:
            await conn.goaway(self.last)
            if self.linger >= 0:
                conn.spawn(self._close_later(conn))

    async def _close_later(self, conn):
        await asyncio.sleep(self.linger)
        conn.close()


def set_deadline(args):
    # Read by the client when it is made.
    os.environ["TAVIMOR_REVIZER_ADJUDICATES_TIMEOUT_MS"] = str(args.timeout_ms)


def error_text(error, port):
    text = f"{type(error).__name__}: {error}"
    return text.replace(str(port), "<port>")


async def connect(port, args):
    from tavimor_revizer_client import RevizerClient

    return await asyncio.wait_for(RevizerClient.connect(f"http://127.0.0.1:{port}", "test-token"),
                                  args.timeout_ms / 1000 + args.grace + 20)


async def connect_or_say(peer, args, holder, label):
    """Connects a client into `holder`; when the connect fails, says so under
    `label` and returns False (the server may refuse at once)."""
    try:
        holder.append(await connect(peer.port, args))
        return True
    except Exception as error:
        print(f"  {label} the client could not connect: {error_text(error, peer.port)}")
        return False


async def bounded_call(client, event_id, trajectory, port, args):
    """One call, awaited for at most its deadline plus the grace: "ok" or
    the error's text, and the seconds it took."""
    from client_support import event

    limit = args.timeout_ms / 1000 + args.grace
    started = time.monotonic()
    try:
        await asyncio.wait_for(client.adjudicate(event(trajectory, event_id=event_id)), limit)
        outcome = "ok"
    except TimeoutError:
        outcome = f"no end within {limit:g} s (cancelled here)"
    except Exception as error:
        outcome = error_text(error, port)
    return outcome, time.monotonic() - started


def print_outcomes(outcomes, indent="  "):
    for text, count in sorted(outcomes.items(), key=lambda item: (-item[1], item[0])):
        print(f"{indent}{count:6d} x {text}")


def stop_client_then_peer(client_holder, peer):
    """Drops the client (its connection closes with its last reference)
    before the peer stops, so that the client, not the peer, closes first."""
    client_holder.clear()
    gc.collect()
    time.sleep(COUNT_SETTLE)
    peer.stop()


# TCP states as /proc/net/tcp numbers them.
TCP_STATES = {
    "01": "ESTABLISHED", "02": "SYN_SENT", "03": "SYN_RECV", "04": "FIN_WAIT1", "05": "FIN_WAIT2",
    "06": "TIME_WAIT", "07": "CLOSE", "08": "CLOSE_WAIT", "09": "LAST_ACK", "0A": "LISTEN", "0B": "CLOSING",
}


def sockets_on_port(port):
    """{(state, side): count} of the sockets of this network namespace whose
    local or remote port is `port`: side "server" when the local port is it
    (the peer's end), "client" when the remote port is."""
    counts = collections.Counter()
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(name) as table:
                next(table)
                for line in table:
                    fields = line.split()
                    local, remote, state = fields[1], fields[2], fields[3]
                    local_port = int(local.rsplit(":", 1)[1], 16)
                    remote_port = int(remote.rsplit(":", 1)[1], 16)
                    state = TCP_STATES.get(state, state)
                    if local_port == port:
                        counts[(state, "server")] += 1
                    elif remote_port == port:
                        counts[(state, "client")] += 1
        except OSError:
            pass
    return counts


# Counters of the network namespace (not of this process alone).
TCP_COUNTERS = (("Tcp", "ActiveOpens"), ("Tcp", "OutRsts"), ("TcpExt", "TCPAbortOnData"),
                ("TcpExt", "TCPAbortOnClose"), ("TcpExt", "TCPAbortOnLinger"))


def tcp_counters():
    values = {}
    for name in ("/proc/net/snmp", "/proc/net/netstat"):
        try:
            with open(name) as table:
                lines = table.read().splitlines()
        except OSError:
            continue
        for header, numbers in zip(lines[::2], lines[1::2]):
            kind, keys = header.split(":", 1)
            for key, value in zip(keys.split(), numbers.split(":", 1)[1].split()):
                if (kind, key) in TCP_COUNTERS:
                    values[(kind, key)] = int(value)
    return values


def print_tcp_counters(before, after):
    text = ", ".join(f"{key} {after[(kind, key)] - before[(kind, key)]}"
                     for kind, key in TCP_COUNTERS if (kind, key) in before and (kind, key) in after)
    print(f"  TCP counters of the network namespace over (b): {text}")


def print_sockets(port):
    counts = sockets_on_port(port)
    time_wait = counts[("TIME_WAIT", "client")] + counts[("TIME_WAIT", "server")]
    print(f"  TIME_WAIT on the peer's port: {time_wait} "
          f"(client end {counts[('TIME_WAIT', 'client')]}, server end {counts[('TIME_WAIT', 'server')]})")
    others = {key: count for key, count in counts.items() if key[0] not in ("TIME_WAIT", "LISTEN")}
    if others:
        text = ", ".join(f"{state} {side} {count}" for (state, side), count in sorted(others.items()))
        print(f"  other sockets on the peer's port: {text}")


def refuse_all(args):
    set_deadline(args)
    print(f"refuse-all: {args.calls} calls one after another, deadline {args.timeout_ms} ms")
    peer = CountingPeer(RefuseAll)
    holder = []
    try:
        async def calls():
            holder.append(await connect(peer.port, args))
            for i in range(args.calls):
                event_id = f"refuse-{i}"
                cpu = peer.cpu_seconds()
                outcome, took = await bounded_call(holder[0], event_id, "refuse-all", peer.port, args)
                cpu = peer.cpu_seconds() - cpu
                at_end = peer.received[event_id]
                await asyncio.sleep(COUNT_SETTLE)
                after = peer.received[event_id] - at_end
                print(f"  call {i + 1}: {peer.received[event_id]:7d} requests (+{after} after its end), "
                      f"{took:6.3f} s (peer CPU {cpu:.2f} s), {outcome}")

        asyncio.run(calls())
        print(f"  requests received in all: {sum(peer.received.values())}")
        print(f"  connections accepted: {peer.connection_count()}")
    finally:
        stop_client_then_peer(holder, peer)


def goaway_at_once(args):
    set_deadline(args)
    print(f"goaway-at-once: GOAWAY(0) after SETTINGS on every connection, deadline {args.timeout_ms} ms")

    # (a) one call
    peer = CountingPeer(GoawayAtOnce)
    holder = []
    try:
        async def one_call():
            if not await connect_or_say(peer, args, holder, "(a)"):
                return
            before = peer.connection_count()
            cpu = peer.cpu_seconds()
            outcome, took = await bounded_call(holder[0], "at-once-1", "goaway-at-once", peer.port, args)
            during = peer.connection_count() - before
            cpu = peer.cpu_seconds() - cpu
            await asyncio.sleep(COUNT_SETTLE)
            after = peer.connection_count() - before - during
            print(f"  (a) one call: {took:.3f} s (peer CPU {cpu:.2f} s), {outcome}")
            print(f"      connections: {before} while connecting, {during} during the call, "
                  f"{after} in the {COUNT_SETTLE:g} s after it")
            print(f"      requests received: {sum(peer.received.values())}")

        asyncio.run(one_call())
    finally:
        stop_client_then_peer(holder, peer)

    # (b) back-to-back calls, on a fresh peer
    peer = CountingPeer(GoawayAtOnce)
    holder = []
    try:
        async def back_to_back():
            if not await connect_or_say(peer, args, holder, "(b)"):
                return
            before = peer.connection_count()
            outcomes = collections.Counter()
            calls = 0
            cpu = peer.cpu_seconds()
            counters.append(tcp_counters())
            started = time.monotonic()
            while time.monotonic() - started < args.seconds:
                outcome, _ = await bounded_call(holder[0], f"at-once-{calls}", "goaway-at-once", peer.port, args)
                outcomes[outcome] += 1
                calls += 1
            took = time.monotonic() - started
            counters.append(tcp_counters())
            during = peer.connection_count() - before
            cpu = peer.cpu_seconds() - cpu
            print(f"  (b) calls back to back for {args.seconds:g} s: {calls} calls in {took:.2f} s "
                  f"(peer CPU {cpu:.2f} s)")
            print(f"      connections accepted: {during} during the calls ({before} while connecting)")
            print(f"      requests received: {sum(peer.received.values())}")
            print_outcomes(outcomes, "      ")

        counters = []
        asyncio.run(back_to_back())
        # Before the client goes and the peer stops: both would close what is
        # still open and add TIME_WAITs of their own.
        print_sockets(peer.port)
        if len(counters) == 2:
            print_tcp_counters(*counters)
    finally:
        stop_client_then_peer(holder, peer)


def drain_part(label, rounds, size, args):
    """`rounds` rounds of `size` calls at once (size 1: calls one after
    another) against a fresh peer; prints the figures of the part."""
    peer = CountingPeer(OneRequestPerConnection)
    holder = []
    try:
        async def calls():
            holder.append(await connect(peer.port, args))
            outcomes = collections.Counter()
            failed_ids = set()
            cpu.append(peer.cpu_seconds())
            started = time.monotonic()
            for r in range(rounds):
                ids = [f"drain-{r}-{i}" for i in range(size)]
                results = await asyncio.gather(
                    *(bounded_call(holder[0], event_id, "drain", peer.port, args) for event_id in ids))
                for event_id, (outcome, _) in zip(ids, results):
                    outcomes[outcome] += 1
                    if outcome != "ok":
                        failed_ids.add(event_id)
                if rounds > 1 and size > 1:
                    ok = sum(1 for outcome, _ in results if outcome == "ok")
                    round_lines.append(f"      round {r + 1}: {ok} of {size} answered")
            took = time.monotonic() - started
            cpu.append(peer.cpu_seconds())
            return outcomes, failed_ids, took

        cpu = []
        round_lines = []
        outcomes, failed_ids, took = asyncio.run(calls())
        time.sleep(COUNT_SETTLE)
        total = rounds * size
        answered = outcomes.get("ok", 0)
        twice = {event_id: n for event_id, n in peer.processed.items() if n > 1}
        lost = sorted(event_id for event_id in failed_ids if peer.processed[event_id] > 0)
        print(f"  {label}: {answered} of {total} answered, {total - answered} failed, {took:.2f} s "
              f"(peer CPU {cpu[1] - cpu[0]:.2f} s)")
        for line in round_lines:
            print(line)
        print(f"      connections accepted: {peer.connection_count()}")
        print(f"      requests received: {sum(peer.received.values())}, processed: {sum(peer.processed.values())}")
        print(f"      event ids processed more than once: {len(twice)}"
              + (f" (most {max(twice.values())} times)" if twice else ""))
        print(f"      failed calls the server had processed: {len(lost)}")
        failures = collections.Counter({text: n for text, n in outcomes.items() if text != "ok"})
        print_outcomes(failures, "      ")
    finally:
        stop_client_then_peer(holder, peer)


def drain(args):
    set_deadline(args)
    OneRequestPerConnection.linger = args.linger
    print(f"drain: one request per connection, then GOAWAY with its stream as the last; "
          f"deadline {args.timeout_ms} ms, close {args.linger:g} s after the GOAWAY")
    drain_part(f"(a) {args.sequential} calls one after another", args.sequential, 1, args)
    drain_part(f"(b) {args.rounds} rounds of {args.concurrent} calls at once", args.rounds, args.concurrent, args)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="what", required=True)
    g = sub.add_parser("goaway")
    g.add_argument("--calls", type=int, default=2000)
    g.add_argument("--every", type=int, default=5)
    g.add_argument("--in-flight", type=int, default=200)
    b = sub.add_parser("burst")
    b.add_argument("--cancelled", type=int, default=40000)
    b.add_argument("--streams", type=int, default=64)
    b.add_argument("--trajectory", default="burst", help="trajectory id of the cancelled calls (picks the server's behaviour)")
    b.add_argument("--pause", type=float, default=0, help="seconds between the cancellations and the next call")
    b.add_argument("--settle", type=float, default=0, help="seconds between starting the calls and cancelling them")

    def bounded(sub):
        sub.add_argument("--timeout-ms", type=int, default=2000, help="each call's deadline")
        sub.add_argument("--grace", type=float, default=5,
                         help="seconds past the deadline after which a call is given up here")
        return sub

    r = bounded(sub.add_parser("refuse-all"))
    r.add_argument("--calls", type=int, default=5)
    a = bounded(sub.add_parser("goaway-at-once"))
    a.add_argument("--seconds", type=float, default=5, help="how long (b) makes calls")
    d = bounded(sub.add_parser("drain"))
    d.add_argument("--sequential", type=int, default=200)
    d.add_argument("--rounds", type=int, default=2)
    d.add_argument("--concurrent", type=int, default=64)
    d.add_argument("--linger", type=float, default=0.5,
                   help="seconds from the GOAWAY to closing the connection (negative: never)")
    args = parser.parse_args()
    modes = {"goaway": goaway, "burst": burst, "refuse-all": refuse_all, "goaway-at-once": goaway_at_once,
             "drain": drain}
    modes[args.what](args)


if __name__ == "__main__":
    main()
