"""Calls that go again after a server restarted during a burst, however
late it decided, and a server that claims calls it does not keep: a call
the server did not process goes again once, at once (its transparent
resend), and what goes after that draws on the resend budget, which only
answers pay into (docs/reconnects.md#resends, #resend-budget)."""

import asyncio
import math
import time

import h2.settings
import pytest

from client_support import DEBUG_INTERPRETER, SANITIZED, TOKEN, endpoint, event, run
from peer_scripts import Counting, counting_peer, event_id_of, outcome_of
from tavimor_revizer_client import RevizerClient

TIMEOUT = "TAVIMOR_REVIZER_ADJUDICATES_TIMEOUT_MS"
UNAVAILABLE = "Adjudication failed: revizer unavailable: "
SCALE = 4 if SANITIZED else 2 if DEBUG_INTERPRETER else 1
ALL_STREAMS = 2**31 - 1


def deadline(ms):
    return str(min(ms * SCALE, 7000))


async def at_once(client, count):
    return await asyncio.gather(*(outcome_of(client.adjudicate(event("r", event_id=f"evt-{i}"))) for i in range(count)))


class RestartAfterBurst(Counting):
    """Connection 0 reads a burst of `burst` requests, then goes away as a
    worker told to stop during a burst: GOAWAY(`last`) `decide_after`
    seconds after the burst came in, and it answers what it kept (the
    streams up to `last`). Every later connection keeps all it is given.
    Each answer goes `answer_after` seconds after its request came; both
    are stretched by `scale`."""

    eager_requests = True
    burst, last, decide_after, answer_after, scale = 256, 9, 0.0, 0.5, SCALE
    settings = {h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS: 2048}

    def __init__(self, peer):
        super().__init__(peer)
        self.first = not peer.connections
        self.burst_in = asyncio.Event()
        self.read = 0

    async def on_request(self, conn, request):
        if not self.first:
            await super().on_request(conn, request)
            return
        self.peer.arrived[event_id_of(request)] += 1
        self.read += 1
        if self.read == self.burst:
            await asyncio.sleep(self.decide_after * self.scale)
            await conn.goaway(self.last)
            self.burst_in.set()
        await self.burst_in.wait()
        if request.stream_id <= self.last:
            await self.serve(conn, request)

    async def serve(self, conn, request):
        await asyncio.sleep(self.answer_after * self.scale)
        await super().serve(conn, request)


@pytest.mark.parametrize("last, decide_after, answer_after, timeout", [
    (0, 0.0, 0.5, 2000), (9, 0.0, 0.5, 2000), (1, 1.0, 1.0, 3000),
], ids=["goaway-0-at-once", "goaway-9-at-once", "goaway-1-decided-1s-late"])
def test_a_restart_during_a_burst_costs_no_call(monkeypatch, last, decide_after, answer_after, timeout):
    """256 calls in flight when the server goes away having kept none (or
    a few) of them, at once or a second after the burst came in; the next
    connection keeps everything and answers in a quarter of the deadline
    (or a third, once the server took a third to decide). Every call it
    handed back goes again at once, whatever the server's decision delay,
    so every one is answered in time; each is processed once, and no call
    reaches the server more than twice."""
    # The server's times stretch with the deadline, which the module caps
    # at 7 s: a slow build stretches all three alike.
    scale = min(SCALE, 7000 / timeout)
    monkeypatch.setenv(TIMEOUT, str(int(timeout * scale)))
    calls = 256

    class Script(RestartAfterBurst):
        pass

    Script.burst, Script.last, Script.decide_after, Script.answer_after = calls, last, decide_after, answer_after
    Script.scale = scale
    with counting_peer(Script) as peer:
        client = RevizerClient(endpoint(peer), TOKEN)
        outcomes = run(lambda: at_once(client, calls))
    assert outcomes == ["ok"] * calls, {o for o in outcomes if o != "ok"}
    assert set(peer.answered_ids.values()) == {1}, "a call was processed twice"
    assert max(peer.arrived.values()) <= 2, peer.arrived


class ClaimThenRefuse(Counting):
    """Every connection claims every stream (GOAWAY with the highest last
    stream id as its first request arrives) and refuses each stream with
    REFUSED_STREAM 0.2 s later: it keeps nothing. It answers no PING, so
    only its GOAWAY speaks for its streams. The peer notes each further head
    (an arrival of a call after its first two: the call and its transparent
    resend) that came while another stream was open."""

    eager_requests = True
    ping_ack_delay = math.inf

    def __init__(self, peer):
        super().__init__(peer)
        self.claimed = False

    async def on_request(self, conn, request):
        event_id = event_id_of(request)
        self.peer.arrived[event_id] += 1
        if self.peer.arrived[event_id] > 2 and self.peer.open > 0:
            self.peer.further_while_open += 1
            self.peer.further_log.append((round(time.monotonic() - self.peer.began, 3), self.peer.connections.index(conn),
                                          request.stream_id, self.peer.open))
        self.peer.open += 1
        try:
            if not self.claimed:
                self.claimed = True
                await conn.goaway(ALL_STREAMS)
            await asyncio.sleep(0.2 * SCALE)
        finally:
            self.peer.open -= 1  # before the refusal can reach the client
        await conn.refuse(request.stream_id)


def test_a_claim_taken_back_pays_for_no_resend(monkeypatch):
    """96 calls on a server that claims every call (a GOAWAY naming the
    highest stream) and refuses it a moment later: each call goes again
    once, at once, and fails with the second refusal; no call goes a third
    time, whatever the claim."""
    monkeypatch.setenv(TIMEOUT, deadline(3000))
    calls = 96
    with counting_peer(ClaimThenRefuse) as peer:
        peer.open = peer.further_while_open = 0
        peer.further_log, peer.began = [], time.monotonic()  # (s, connection, stream, streams open)
        client = RevizerClient(endpoint(peer), TOKEN)
        outcomes = run(lambda: at_once(client, calls))
    # Refused twice; or, where a slow interpreter spread the calls over more
    # connections than the budget allows (each kept nothing: it costs),
    # failed at once while no connection could be made.
    assert all(o.startswith(UNAVAILABLE) for o in outcomes), set(outcomes)
    assert sum(peer.answered_ids.values()) == 0
    assert max(peer.arrived.values()) <= 2, peer.arrived
    # As text: pytest shortens any other message, and the log is what tells
    # which heads went while which streams were open.
    assert peer.further_while_open == 0, f"further heads {peer.further_log}"


class AcknowledgedThenDisowned(Counting):
    """Connection 0 keeps the first two of a burst and disowns the rest
    (GOAWAY(3)) as the third arrives. Connection 1 acknowledges PINGs as it
    reads them and takes every request, but 30 ms after its first it sends
    GOAWAY(3): it disowns calls it seemed to take. Every later connection
    keeps all it is given, and acknowledges PINGs 60 ms late (after that
    GOAWAY). Kept calls are answered 50 ms after they came."""

    eager_requests = True

    def __init__(self, peer):
        super().__init__(peer)
        self.number = len(peer.connections)
        if self.number >= 2:
            self.ping_ack_delay = 0.06 * SCALE
        self.goaway_sent = False
        self.disowning = None

    async def on_request(self, conn, request):
        if self.number == 0 and request.stream_id > 3:
            self.peer.arrived[event_id_of(request)] += 1
            if not self.goaway_sent:
                self.goaway_sent = True
                await conn.goaway(3)
            return
        if self.number == 1:
            self.peer.arrived[event_id_of(request)] += 1
            if self.disowning is None:
                self.disowning = conn.spawn(self.disown(conn))
            if request.stream_id <= 3:
                await self.serve(conn, request)
            return
        await super().on_request(conn, request)

    async def disown(self, conn):
        await asyncio.sleep(0.03 * SCALE)
        await conn.goaway(3)

    async def serve(self, conn, request):
        await asyncio.sleep(0.05 * SCALE)
        await super().serve(conn, request)


def test_calls_disowned_twice_go_again_as_the_answers_pay_for_them(monkeypatch):
    """A connection that acknowledges at once and disowns 30 ms later what
    it was given, right after one that kept two: the calls it hands back
    have had their transparent resend, and go again on the resend budget,
    the reserve first and then as the answers of the connections after pay
    for them: every call is answered in time, each processed once."""
    monkeypatch.setenv(TIMEOUT, deadline(2000))
    calls = 64
    with counting_peer(AcknowledgedThenDisowned) as peer:
        client = RevizerClient(endpoint(peer), TOKEN)
        outcomes = run(lambda: at_once(client, calls))
    assert outcomes == ["ok"] * calls, {o for o in outcomes if o != "ok"}
    assert set(peer.answered_ids.values()) == {1}, "a call was processed twice"
