"""Servers that work but let their connections go slowly: connections
younger than the calls they carry, a GOAWAY that comes before the answers
to what it kept, a second GOAWAY lowering the first, SETTINGS acknowledged
late or never. A server that answers the calls it keeps gets every call
through; waits cost no CPU; the first request goes as soon as the server's
SETTINGS have come."""

import asyncio
import math
import time

import pytest

from aio_server import AioServer
from client_support import DEBUG_INTERPRETER, SANITIZED, TOKEN, endpoint, event, run
from h2_peer import PeerConnection
from module_threads import TRIM, ThreadSampler, busiest, quiet_windows
from peer_scripts import Counting, counting_peer, outcome_of
from tavimor_revizer_client import RevizerClient

TIMEOUT = "TAVIMOR_REVIZER_ADJUDICATES_TIMEOUT_MS"
BACKOFF_BASE = "_TAVIMOR_TEST_BACKOFF_BASE_MS"
LAST_STREAM = 2**31 - 1
# Slower builds stretch the answers' times (and with them the deadlines).
SCALE = 4 if SANITIZED else 2 if DEBUG_INTERPRETER else 1


async def rounds(client, callers, each, trajectory="slow"):
    """`callers` callers, each making `each` calls one after another, all at
    once: the outcomes."""

    async def caller(c):
        return [await outcome_of(client.adjudicate(event(trajectory, event_id=f"evt-{c}-{i}"))) for i in range(each)]

    return [outcome for result in await asyncio.gather(*(caller(c) for c in range(callers))) for outcome in result]


class RecordingAioServer(AioServer):
    """grpc.aio's server noting when each call reached the handler and on
    which connection (the client's address and port), and when each answer
    went."""

    def __init__(self, options=()):
        self.arrivals = []  # (time, client address)
        self.answers = []  # times
        super().__init__(options)

    async def _serve(self, request_bytes, context):
        self.arrivals.append((time.monotonic(), context.peer()))
        async for answer in super()._serve(request_bytes, context):
            self.answers.append(time.monotonic())
            yield answer


def test_connections_younger_than_their_calls_lose_none(monkeypatch):
    """grpc.aio ends every connection 100 ms after it began (GOAWAY, its
    calls still answered) while each call takes 1.5 s, and callers come
    120 ms apart: connection after connection is let go with the calls it
    kept before any answer comes, and none of them is evidence of a
    failure (a client that waits for one of them to answer before it
    connects again starves the callers)."""
    monkeypatch.setenv(TIMEOUT, str(2000 * SCALE))
    options = [("grpc.max_connection_age_ms", 100), ("grpc.max_connection_age_grace_ms", 60_000)]

    async def callers(client):
        async def one(c):
            await asyncio.sleep(0.12 * c)
            return [await outcome_of(client.adjudicate(event(f"behave:delay-ms:{1500 * SCALE}",
                                                             event_id=f"evt-{c}-{i}"))) for i in range(2)]

        return [o for outcomes in await asyncio.gather(*(one(c) for c in range(16))) for o in outcomes]

    with RecordingAioServer(options=options) as server:
        client = RevizerClient(endpoint(server), TOKEN)
        outcomes = run(lambda: callers(client))
    assert outcomes == ["ok"] * 32
    first_answer = min(server.answers)
    carried = {address for at, address in server.arrivals if at < first_answer}
    # The client opens a connection when the one before went away: each one
    # but the last was let go, with calls it kept, before the first answer.
    assert len(carried) >= 5, f"calls came on {len(carried)} connection(s) before the first answer"


class GoawayBeforeTheAnswers(Counting):
    """At its `keep`-th request a connection sends GOAWAY with that
    request's stream as the last one (the requests above it are not
    processed); or, when `lower_after` is set, a GOAWAY(2^31-1) and this
    much later one lowering the last stream id to the highest stream it
    took by then, as gRPC servers drain. The requests it kept are answered
    `late` seconds after they came."""

    keep, late, lower_after = 6, 1.2, None

    def __init__(self, peer):
        super().__init__(peer)
        self.last = None
        self.highest = 0

    async def on_request(self, conn, request):
        if self.last is not None and request.stream_id > self.last:
            return  # never processed
        self.highest = max(self.highest, request.stream_id)
        await super().on_request(conn, request)

    async def serve(self, conn, request):
        if self.seen == self.keep:
            if self.lower_after is None:
                self.last = request.stream_id
                await conn.goaway(self.last)
            else:
                conn.spawn(self.lower(conn))
        await asyncio.sleep(self.late * SCALE)
        await super().serve(conn, request)

    async def lower(self, conn):
        await conn.goaway(LAST_STREAM)
        await asyncio.sleep(self.lower_after)
        self.last = self.highest
        await conn.goaway(self.last)


class LoweringGoaways(GoawayBeforeTheAnswers):
    keep, late, lower_after = 3, 0.8, 0.1


@pytest.mark.parametrize("script", [GoawayBeforeTheAnswers, LoweringGoaways], ids=["one-goaway", "lowering-goaways"])
def test_goaways_before_the_answers_lose_no_call(monkeypatch, script):
    """32 calls at once on a server whose every connection keeps a few of
    them and answers those long after its GOAWAY: the calls it did not keep
    go again at once, on the word of connections that still keep calls,
    and every call is answered in time, by a connection that kept it once."""
    monkeypatch.setenv(TIMEOUT, str(2000 * SCALE))
    with counting_peer(script) as peer:
        client = RevizerClient(endpoint(peer), TOKEN)
        outcomes = run(lambda: rounds(client, 32, 2))
        answered = dict(peer.answered_ids)
    assert outcomes == ["ok"] * 64
    assert set(answered.values()) == {1}, "a call was processed twice"


class StampedConnection(PeerConnection):
    """Stamps on the peer (`peer.stamps`) whatever happens on the connection:
    what the client sent, what the peer wrote. A script may have it reset
    before its SETTINGS (`reset_before_settings`: a failed handshake), or
    never send them (`silent`: an attempt under way until its bound)."""

    def _on_event(self, event):
        self.peer.stamps.append(time.monotonic())
        super()._on_event(event)

    def write(self, data):
        written = super().write(data)
        if written:
            self.peer.stamps.append(time.monotonic())
        return written

    async def run(self):
        if getattr(self.script, "reset_before_settings", False):
            self.reset()
            return
        if getattr(self.script, "silent", False):
            try:
                while await self.reader.read(65536):
                    self.peer.stamps.append(time.monotonic())
            except ConnectionError:
                pass
            self.close()
            return
        await super().run()


class KeepsOneCall(Counting):
    """The first connection keeps its first request (a GOAWAY covering every
    stream) and never answers it: the calls waiting for a connection wait
    for that answer rather than fail. With `answers_first` it answers its
    first request and keeps the second: having answered, it holds no
    attempt back; otherwise it may still cost, and the attempt of each step
    waits for it. The later connections keep nothing: each sends GOAWAY(0)
    before it reads anything (the calls it turned away go again as never
    sent), or with `reset_later` is reset before its SETTINGS (a failed
    attempt, which spends the whole budget). So `at_once` of them come at
    once, and the next `steps` each a backoff step or more after the one
    before; the last of those never sends its SETTINGS, and the calls wait
    for that attempt until their deadlines."""

    answers_first, reset_later, at_once, steps = False, False, 3, 1

    def __init__(self, peer):
        super().__init__(peer)
        number = len(peer.connections)
        self.first = number == 0
        self.silent = number == self.at_once + self.steps
        self.reset_before_settings = self.reset_later and not self.first and not self.silent

    async def on_connection(self, conn):
        if not self.first:
            await conn.goaway(0)

    async def on_request(self, conn, request):
        if self.first:
            await super().on_request(conn, request)

    async def serve(self, conn, request):
        if self.answers_first and self.seen == 1:
            await super().serve(conn, request)
        elif self.seen == 1 + self.answers_first:
            await conn.goaway(LAST_STREAM)


class KeepsOneCallThenResets(KeepsOneCall):
    reset_later, at_once = True, 1


class AnswersThenKeepsOneCall(KeepsOneCall):
    answers_first, steps = True, 2


@pytest.mark.parametrize("script", [KeepsOneCall, KeepsOneCallThenResets, AnswersThenKeepsOneCall],
                         ids=["later-connects-turn-calls-away-unread", "later-connects-reset",
                              "kept-by-a-connection-that-answered"])
def test_calls_waiting_for_an_answer_cost_no_cpu(monkeypatch, script):
    """Calls that wait (for an attempt the backoff allows, or for the
    answer to a call a connection let go still keeps) wait on a timer or on
    that connection, not by turning the channel over and over: while they
    wait and nothing arrives, the module's threads wake a few times a
    second and none keeps running (module_threads.py). Each call ends by
    its own deadline, no earlier."""
    deadline, base = 2.0, 0.3
    monkeypatch.setenv(TIMEOUT, str(round(deadline * 1000)))
    monkeypatch.setenv(BACKOFF_BASE, str(round(base * 1000)))

    async def callers(client):
        if script.answers_first:
            assert await outcome_of(client.adjudicate(event("wait", event_id="evt-answered"))) == "ok"

        async def one(c):
            await asyncio.sleep(0.15 * c)
            start = time.monotonic()
            outcome = await outcome_of(client.adjudicate(event("wait", event_id=f"evt-{c}")))
            return outcome, start, time.monotonic()

        return await asyncio.gather(*(one(c) for c in range(5)))

    peer = counting_peer(script)
    peer.stamps = []
    peer.connection_class = StampedConnection  # before the client's first connection
    with peer:
        client = RevizerClient(endpoint(peer), TOKEN)
        with ThreadSampler() as sampler:
            calls = run(lambda: callers(client))
        accepted = [c.accepted_at for c in peer.connections]
        stamps = list(peer.stamps) + accepted + [c.ended_at for c in peer.connections]

    # The client ends each call at its deadline, before the callers' loop
    # stamps its end; the collector's long runs are the interpreter's.
    stamps += [start + deadline for _, start, _ in calls] + [t for run in sampler.collections for t in run]
    windows = quiet_windows(stamps, [(start, end) for _, start, end in calls], trim=TRIM * SCALE)
    worst = busiest(sampler.samples, windows)
    assert worst is not None, f"calls waited idle only in {windows}"
    assert worst.idle(), worst.text()
    for outcome, start, end in calls:
        assert outcome == "Adjudication failed: revizer deadline exceeded: Timeout expired"
        assert end - start >= deadline, f"a call ended {end - start:.3f} s after it began"
    # The budget's connections came, and each one after a backoff step (at
    # its shortest) or more after the one before, while the calls waited.
    gaps = [later - earlier for earlier, later in zip(accepted[script.at_once:], accepted[script.at_once + 1:])]
    assert len(gaps) >= script.steps, f"{len(accepted)} connections"
    for step, gap in enumerate(gaps[:script.steps]):
        assert gap >= 0.8 * base * 1.6 ** step, f"connection {script.at_once + step + 1} came after {gap:.3f} s"


class AcknowledgesLate(Counting):
    settings_ack_delay = 3.0

    async def on_request(self, conn, request):
        if conn.settings_acknowledged_late:
            self.peer.after_ack += 1
        await super().on_request(conn, request)


class NeverAcknowledges(Counting):
    settings_ack_delay = math.inf


@pytest.mark.parametrize("script", [AcknowledgesLate, NeverAcknowledges], ids=["late", "never"])
def test_requests_go_without_waiting_for_the_acknowledgment(script):
    """The server's SETTINGS make the connection: a server slow to
    acknowledge the client's, or that never does, is served at once."""
    with counting_peer(script) as peer:
        peer.after_ack = 0
        client = RevizerClient(endpoint(peer), TOKEN)
        outcomes = run(lambda: rounds(client, 4, 2, "fast"))
    assert outcomes == ["ok"] * 8
    assert peer.after_ack == 0, f"{peer.after_ack} request(s) came after the acknowledgment"


class LaterConnectionsNeverAcknowledge(Counting):
    """The first connection acknowledges, answers one call and goes away;
    every later one answers but never acknowledges the client's SETTINGS."""

    def __init__(self, peer):
        super().__init__(peer)
        self.first = not peer.connections
        if not self.first:
            self.settings_ack_delay = math.inf

    async def serve(self, conn, request):
        if self.first:
            await conn.goaway(request.stream_id)
        await super().serve(conn, request)


def test_later_connections_that_never_acknowledge_are_served():
    with counting_peer(LaterConnectionsNeverAcknowledge) as peer:
        client = RevizerClient(endpoint(peer), TOKEN)
        outcomes = run(lambda: rounds(client, 8, 5, "fast"))
    assert outcomes == ["ok"] * 40


class TurnedAwayUnread(Counting):
    """The first two connections never acknowledge the client's SETTINGS
    and send GOAWAY(0) as the first request comes: they turned the
    connection away before reading anything, so the call goes on without
    spending its one free resend. The third answers."""

    def __init__(self, peer):
        super().__init__(peer)
        self.number = len(peer.connections) + 1
        if self.number <= 2:
            self.settings_ack_delay = math.inf

    async def serve(self, conn, request):
        if self.number <= 2:
            await conn.goaway(0)
        else:
            await super().serve(conn, request)


def test_a_call_the_server_never_read_goes_again_as_if_never_sent():
    with counting_peer(TurnedAwayUnread) as peer:
        client = RevizerClient(endpoint(peer), TOKEN)
        outcomes = run(lambda: rounds(client, 1, 1, "fast"))
        connections = len(peer.connections)
    assert outcomes == ["ok"]
    assert connections == 3
    assert peer.arrived["evt-0-0"] == 3
