"""Streams the server never processed are sent again, transparently, and
within bounds: a server that sends GOAWAY every few requests or after every
answer loses no call, and the calls it leaves go out again in the order
they were first sent; a stream refused with REFUSED_STREAM is sent again
once; a server that refuses every stream sees no storm of requests (the
pacing of connections that go away at once: test_peer_reconnects.py). A grpc.aio server limited
to 64 streams after a burst of cancelled calls. Nothing that the server may
have processed is sent again: a reset after the answer began, a status from
the service, a lost connection. Every call ends by its deadline."""

import asyncio
import time

import h2.settings
import pytest

from aio_server import AioServer
from client_support import DEBUG_INTERPRETER, SANITIZED, endpoint, event, run
import grpcio_server
from h2_peer import H2Peer, Script
from peer_scripts import Counting, adjudicate_all, counting_peer, event_id_of
from tavimor_revizer_client import RevizerClient


class GoawayEveryFive(Counting):
    """On a connection's fifth request, GOAWAY with its stream as the last
    one: streams up to it are answered, those above it never are."""

    def __init__(self, peer):
        super().__init__(peer)
        self.last = None

    async def serve(self, conn, request):
        if self.last is not None and request.stream_id > self.last:
            self.peer.refused += 1
            return
        if self.last is None and self.seen == 5:
            self.last = request.stream_id
            await conn.goaway(self.last)
        await super().serve(conn, request)


def test_goaway_every_few_requests_loses_no_call(monkeypatch):
    # 20 connections in series, well inside the deadline even on a slow
    # (debug) interpreter: what is proven is that no call is lost.
    monkeypatch.setenv("TAVIMOR_REVIZER_ADJUDICATES_TIMEOUT_MS", "7000")
    calls = 100
    with counting_peer(GoawayEveryFive) as peer:
        client = RevizerClient(endpoint(peer), "test-token")
        outcomes = run(lambda: adjudicate_all(client, calls))
        connections = len(peer.connections)
    assert outcomes == ["ok"] * calls
    assert peer.refused > 0, "no stream was above a GOAWAY: the test sent too few calls at once"
    assert peer.answered == calls, "a call was processed twice, or not at all"
    assert connections >= calls // 5


class FiveAnsweredPerConnection(Script):
    """Each connection answers its five lowest streams and sends GOAWAY with
    the fifth as the last stream id; the first connection waits for all
    `peer.calls` requests first, so that its stream order is the order the
    client sent every call in. The peer notes that order and the order of
    the answers."""

    def __init__(self, peer):
        super().__init__(peer)
        self.first = not peer.connections
        self.requests = []
        self.done = False

    async def on_request(self, conn, request):
        self.requests.append(request)
        if self.done or len(self.requests) < (self.peer.calls if self.first else 5):
            return
        self.done = True
        by_stream = sorted(self.requests, key=lambda r: r.stream_id)
        if self.first:
            self.peer.sent_order = [event_id_of(r) for r in by_stream]
        answered = by_stream[:5]
        await conn.goaway(answered[-1].stream_id)
        for r in answered:
            self.peer.answer_order.append(event_id_of(r))
            await conn.answer_grpc(r)


def test_calls_sent_again_keep_the_order_they_were_first_sent_in(monkeypatch):
    """Repeated drains with more calls in flight than a connection answers:
    whatever order the streams above a GOAWAY close in, the calls go out
    again in their first order, so every call is answered about in that
    order: none later than the calls that fit on the connections given
    calls at once (each is given the five it keeps and a probe, up to as
    many connections at once as the connection budget allows). In an order
    the closing streams set, a call can keep missing the few streams every
    connection answers, until its deadline."""
    monkeypatch.setenv("TAVIMOR_REVIZER_ADJUDICATES_TIMEOUT_MS", "7000")
    calls = 60
    with H2Peer(FiveAnsweredPerConnection) as peer:
        peer.calls = calls
        peer.sent_order, peer.answer_order = [], []
        client = RevizerClient(endpoint(peer), "test-token")
        outcomes = run(lambda: adjudicate_all(client, calls))
    assert outcomes == ["ok"] * calls
    assert sorted(peer.sent_order) == sorted(f"evt-{i}" for i in range(calls))
    assert sorted(peer.answer_order) == sorted(peer.sent_order)
    position = {event_id: i for i, event_id in enumerate(peer.sent_order)}
    at_once = 3 * (5 + 1)
    passed_over = {e: i - position[e] for i, e in enumerate(peer.answer_order) if i - position[e] > at_once}
    assert not passed_over, f"answered this much later than in the first order: {passed_over}"


class DrainAfterEachAnswer(Counting):
    """Answers one request per connection, then sends GOAWAY with its stream
    as the last one (as a proxy with one request per connection does): the
    streams above it are never processed."""

    def __init__(self, peer):
        super().__init__(peer)
        self.last = None

    async def serve(self, conn, request):
        if self.last is not None:
            self.peer.refused += 1
            return
        self.last = request.stream_id
        await super().serve(conn, request)
        self.peer.processed.append(event_id_of(request))
        await conn.goaway(self.last)


# A connection per call, one after another, within the 7 s deadline: fewer
# at once where the in-process peer runs several times slower.
AT_ONCE = 32 if SANITIZED or DEBUG_INTERPRETER else 64


@pytest.mark.parametrize("rounds, at_once", [(50, 1), (2, AT_ONCE)], ids=["sequential", "many-at-once"])
def test_server_that_drains_after_every_answer_gets_every_call(monkeypatch, rounds, at_once):
    monkeypatch.setenv("TAVIMOR_REVIZER_ADJUDICATES_TIMEOUT_MS", "7000")

    async def calls(client):
        outcomes = []
        for r in range(rounds):
            outcomes += await asyncio.gather(*(
                client.adjudicate(event(f"call-{r}-{i}", event_id=f"evt-{r}-{i}")) for i in range(at_once)))
        return outcomes

    with counting_peer(DrainAfterEachAnswer) as peer:
        peer.processed = []
        client = RevizerClient(endpoint(peer), "test-token")
        answers = run(lambda: calls(client))
    assert len(answers) == rounds * at_once
    assert all(answer.decision is not None for answer in answers)
    assert sorted(peer.processed) == sorted(f"evt-{r}-{i}" for r in range(rounds) for i in range(at_once)), \
        "a call was processed twice, or not at all"


class RefuseEveryOtherFirstAttempt(Counting):
    async def serve(self, conn, request):
        event_id = event_id_of(request)
        if event_id not in self.peer.first_seen:
            self.peer.first_seen.add(event_id)
            if len(self.peer.first_seen) % 2 == 0:
                self.peer.refused += 1
                await conn.refuse(request.stream_id)
                return
        await super().serve(conn, request)


def test_refused_streams_are_sent_again(monkeypatch):
    monkeypatch.setenv("TAVIMOR_REVIZER_ADJUDICATES_TIMEOUT_MS", "30000")
    calls = 200
    with counting_peer(RefuseEveryOtherFirstAttempt) as peer:
        client = RevizerClient(endpoint(peer), "test-token")
        outcomes = run(lambda: adjudicate_all(client, calls))
        connections = len(peer.connections)
    assert outcomes == ["ok"] * calls
    assert peer.refused == calls // 2
    assert peer.answered == calls
    assert peer.requests == calls + calls // 2
    assert connections == 1, "a refused stream leaves the connection usable"


class RefuseAll(Counting):
    async def serve(self, conn, request):
        self.peer.refused += 1
        await conn.refuse(request.stream_id)


def test_stream_refused_again_fails_at_once_with_the_refusal(monkeypatch):
    """A server shedding load refuses every stream: each call is sent twice
    (once again after the first refusal) and then fails with the refusal,
    before its deadline, on the one connection: a call that fails after its
    deadline fails with the deadline instead, whatever ended it, and the
    backoff's first step (8 s at least) is longer than the deadline, so none
    waited for a step either."""
    monkeypatch.setenv("TAVIMOR_REVIZER_ADJUDICATES_TIMEOUT_MS", "5000")
    monkeypatch.setenv("_TAVIMOR_TEST_BACKOFF_BASE_MS", "10000")
    with counting_peer(RefuseAll) as peer:
        client = RevizerClient(endpoint(peer), "test-token")
        outcomes = run(lambda: adjudicate_all(client, 20))
        time.sleep(0.2)  # a third sending would reach the peer by now
        connections = len(peer.connections)
    assert outcomes == ["Adjudication failed: revizer unavailable: stream reset by the server: REFUSED_STREAM"] * 20
    assert peer.requests == 2 * 20
    assert connections == 1, "refused streams leave the connection usable"


# --- what may have been processed is not sent again --------------------------


class RefuseAfterTheAnswerBegan(Counting):
    async def serve(self, conn, request):
        await conn.send_headers(request.stream_id, [(":status", "200"), ("content-type", "application/grpc")])
        await conn.refuse(request.stream_id)


class DropTheConnection(Counting):
    async def serve(self, conn, request):
        conn.close()


class GoawayThenDrop(Counting):
    """The stream is at the GOAWAY's last stream id: the server may have
    processed it when the connection goes."""

    async def serve(self, conn, request):
        await conn.goaway(request.stream_id)
        conn.close()


@pytest.mark.parametrize(
    "script, error",
    [
        (RefuseAfterTheAnswerBegan, "revizer unavailable: stream reset by the server: REFUSED_STREAM"),
        (DropTheConnection, "revizer unavailable: connection"),
        (GoawayThenDrop, "revizer unavailable: connection"),
    ],
    ids=["reset after the answer began", "connection lost", "connection lost after a GOAWAY that kept the stream"],
)
def test_what_the_server_may_have_processed_is_not_sent_again(monkeypatch, script, error):
    monkeypatch.setenv("TAVIMOR_REVIZER_ADJUDICATES_TIMEOUT_MS", "5000")
    with counting_peer(script) as peer:
        client = RevizerClient(endpoint(peer), "test-token")
        with pytest.raises(RuntimeError, match=error):
            run(lambda: client.adjudicate(event()))
        time.sleep(0.2)  # a call sent again would reach the peer by now
        assert peer.requests == 1


def test_status_from_the_service_is_not_sent_again():
    calls = []

    def counting(request_bytes, context, server):
        calls.append(1)
        yield from grpcio_server.test_behaviours(request_bytes, context, server)

    with grpcio_server.PeerServer(counting) as server:
        client = RevizerClient(endpoint(server), "test-token")
        with pytest.raises(RuntimeError, match="revizer unavailable: draining, try later"):
            run(lambda: client.adjudicate(event("behave:status:UNAVAILABLE:draining, try later")))
        time.sleep(0.2)
    assert len(calls) == 1


# --- servers at their stream limit, and bursts of cancelled calls ------------


class HoldEightStreams(Script):
    """Grants 8 streams and answers nothing."""

    settings = {h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS: 8}

    async def on_request(self, conn, request):
        pass


def test_cancelled_calls_waiting_for_a_stream_open_none():
    """Calls cancelled together while they wait for a stream: the resets of
    the streams in use must not hand the freed streams to calls whose
    cancellation is already on its way (a burst of streams opened and reset
    at once, which servers take for an attack)."""

    async def burst(client):
        # The cancellations reach the channel as the loop runs the futures'
        # done callbacks; asyncio's debug mode (-X dev) slows each of those
        # callbacks many times over, and that bookkeeping is not what is
        # looked at here.
        asyncio.get_running_loop().set_debug(False)
        tasks = [asyncio.ensure_future(client.adjudicate(event("held", event_id=f"evt-{i}"))) for i in range(2000)]
        await asyncio.sleep(0.2)  # the first 8 are on the server
        for task in tasks:
            task.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)
        await asyncio.sleep(0.5)  # streams opened late would reach the peer by now

    with H2Peer(HoldEightStreams) as peer:
        run(lambda: burst(RevizerClient(endpoint(peer), "test-token")))
        requests = sum(conn.requests_seen for conn in peer.connections)
    # All 2,000 before; a few beyond the first 8, whose cancellations had
    # not left the caller's loop yet, are let through: more of them on a
    # debug interpreter, which runs those callbacks several times slower.
    assert requests < (400 if DEBUG_INTERPRETER else 100)


# Under the sanitizer runtime (scripts/test --asan) everything runs about ten
# times slower: a tenth of the burst.
BURST = 4_000 if SANITIZED else 40_000


def test_call_after_a_cancellation_burst_on_a_server_at_its_stream_limit(monkeypatch):
    """40,000 calls started and cancelled (64 of them on the server, which
    lets their streams go only later): the server refuses the next call's
    stream at first, and the call gets through."""
    monkeypatch.setenv("TAVIMOR_REVIZER_ADJUDICATES_TIMEOUT_MS", "10000")

    async def burst_then_call(client):
        await client.adjudicate(event("warm-up"))
        tasks = [
            asyncio.ensure_future(client.adjudicate(event("behave:delay-ms:5000", event_id=f"burst-{i}")))
            for i in range(BURST)
        ]
        await asyncio.sleep(0)
        for task in tasks:
            task.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)
        return await client.adjudicate(event("next"))

    with AioServer(options=[("grpc.max_concurrent_streams", 64)]) as server:
        client = RevizerClient(endpoint(server), "test-token")
        answer = run(lambda: burst_then_call(client))
    assert answer.decision is not None
