"""Reconnects to a healthy server: an idle connection that the server lets
go after a slow spell, or a fresh connection that goes away without
answering, is followed by a new connection at once, and calls the server
never took go to it. Only connections that keep ending without an answer
meet the backoff, and even then no call waits for its deadline. A call the
server never took is sent again at most once from connections that answered
nothing; one the server may have processed (its connection lost while its
stream was open) is never sent again."""

import asyncio
import struct
import time

import pytest

from client_support import endpoint, event, run
from peer_scripts import CloseAtOnce, Counting, GoawayAtOnce, back_to_back, counting_peer, outcome_of, wait_until
from tavimor_revizer_client import RevizerClient

TIMEOUT = "TAVIMOR_REVIZER_ADJUDICATES_TIMEOUT_MS"
UNAVAILABLE = "Adjudication failed: revizer unavailable: "


async def sequential(client, count, prefix="next"):
    return [await outcome_of(client.adjudicate(event(prefix, event_id=f"{prefix}-{i}"))) for i in range(count)]


# --- an idle connection let go after a slow spell ----------------------------

SLOW_CALLS = 2


class SlowSpellThenIdleGoaway(Counting):
    """The first connection holds each request until the client has ended
    it (its deadline or a cancel): any answer would come too late. Once
    its SLOW_CALLS requests came and none is open, it lets the idle
    connection go: GOAWAY with the last stream it saw, then the close (the
    client's, or its own a second later). Later connections answer."""

    def __init__(self, peer):
        super().__init__(peer)
        self.slow = not peer.connections
        self.last = 0
        self.let_go = False

    async def serve(self, conn, request):
        if not self.slow:
            await super().serve(conn, request)
            return
        self.last = max(self.last, request.stream_id)
        await wait_until(lambda: self.seen == SLOW_CALLS and conn.h2.open_inbound_streams == 0)
        if self.seen == SLOW_CALLS and not self.let_go and not conn.closed:
            self.let_go = True
            await conn.goaway(self.last)
            await wait_until(lambda: conn.closed, timeout=1.0)
            conn.close()


@pytest.mark.parametrize("ending", ["deadline", "cancel"])
def test_idle_connection_let_go_after_a_slow_spell_is_no_failure(monkeypatch, ending):
    """The calls on the connection ended on the client's side, and nothing
    waited on it when it went: it was idle, not failing, so the next calls
    connect at once."""
    monkeypatch.setenv(TIMEOUT, "1000" if ending == "deadline" else "7000")

    async def scenario(client, peer):
        slow = [asyncio.ensure_future(client.adjudicate(event("slow", event_id=f"slow-{i}"))) for i in range(SLOW_CALLS)]
        if ending == "cancel":
            assert await wait_until(lambda: peer.requests == SLOW_CALLS)
            for task in slow:
                task.cancel()
        ended = await asyncio.gather(*slow, return_exceptions=True)
        assert await wait_until(lambda: peer.connections[0].closed), "the slow connection was not let go"
        return ended, await sequential(client, 3)

    with counting_peer(SlowSpellThenIdleGoaway) as peer:
        client = RevizerClient(endpoint(peer), "test-token")
        ended, outcomes = run(lambda: scenario(client, peer))
        connections = len(peer.connections)
    if ending == "deadline":
        assert all("revizer deadline exceeded" in str(e) for e in ended), ended
    else:
        assert all(isinstance(e, asyncio.CancelledError) for e in ended), ended
    assert outcomes == ["ok"] * 3
    assert peer.answered == 3
    assert connections == 2, "the next calls share one new connection"


class SlowUnderLoad(Counting):
    """The first two connections are slow: each holds its first request
    unanswered (the client's deadline ends it) and, when the next request
    comes, sends GOAWAY with the first one's stream as the last: taken,
    while the new one is left unprocessed. Later connections answer."""

    def __init__(self, peer):
        super().__init__(peer)
        self.slow = len(peer.connections) < 2
        self.first = None

    async def serve(self, conn, request):
        if not self.slow:
            await super().serve(conn, request)
        elif self.first is None:
            self.first = request.stream_id
        else:
            await conn.goaway(self.first)


def test_slow_connections_that_go_away_under_load_are_no_failure(monkeypatch):
    """Two connections in a row answer nothing and go away while calls
    wait, but what their GOAWAYs count as taken the client had ended by its
    deadline: the server is slow, not ending connections unanswered. The
    call each left unprocessed goes to the next connection, and the calls
    after the slow spell get through."""
    monkeypatch.setenv(TIMEOUT, "300")
    with counting_peer(SlowUnderLoad) as peer:
        client = RevizerClient(endpoint(peer), "test-token")
        outcomes = run(lambda: sequential(client, 4))
        connections = len(peer.connections)
    assert [o if o == "ok" else "deadline" if "deadline exceeded" in o else o for o in outcomes] == \
        ["deadline", "deadline", "ok", "ok"]
    assert peer.arrived["next-1"] == 2 and peer.arrived["next-2"] == 2, "each left one connection unprocessed"
    assert connections == 3


# --- a fresh connection that goes away before it answers ---------------------


class GoawayCrossingTheFirstRequest(Counting):
    """Connection number `peer.bad` sends GOAWAY(0) when its first request
    arrives and answers nothing on it. The connections before it answer
    one call each and then drain (GOAWAY with that call's stream); those
    after it answer everything."""

    def __init__(self, peer):
        super().__init__(peer)
        self.number = len(peer.connections) + 1

    async def serve(self, conn, request):
        if self.number == self.peer.bad:
            await conn.goaway(0)
            return
        await super().serve(conn, request)
        if self.number < self.peer.bad:
            await conn.goaway(request.stream_id)


@pytest.mark.parametrize("bad", [1, 2], ids=["the-connect's-connection", "a-reconnect's-connection"])
def test_goaway_crossing_the_first_request_sends_it_again_once(monkeypatch, bad):
    monkeypatch.setenv(TIMEOUT, "7000")
    with counting_peer(GoawayCrossingTheFirstRequest) as peer:
        peer.bad = bad
        client = RevizerClient(endpoint(peer), "test-token")
        before = run(lambda: sequential(client, bad - 1, "before"))
        outcomes = run(lambda: sequential(client, 2))
        time.sleep(0.2)  # a third sending would reach the peer by now
        connections = len(peer.connections)
    assert before + outcomes == ["ok"] * (bad + 1)
    assert peer.arrived["next-0"] == 2, "the call the server never took goes again once, to a new connection"
    assert peer.arrived["next-1"] == 1
    assert max(peer.answered_ids.values()) == 1
    assert connections == bad + 1


# --- a connection lost during the first call ---------------------------------


class LostDuringTheFirstCall(Counting):
    """The first connection ends (`peer.ending`: "reset", a TCP RST, or
    "close") when its first request arrives; later connections answer."""

    def __init__(self, peer):
        super().__init__(peer)
        self.first = not peer.connections

    async def serve(self, conn, request):
        if self.first:
            getattr(conn, self.peer.ending)()
            return
        await super().serve(conn, request)


@pytest.mark.parametrize("ending", ["reset", "close"])
def test_call_on_a_connection_lost_under_it_fails_and_the_next_connects(monkeypatch, ending):
    """The server may have processed the call whose stream was open: it
    fails and is not sent again. The connection answered nothing, but one
    loss is no reason to back off: the next call connects at once."""
    monkeypatch.setenv(TIMEOUT, "7000")
    with counting_peer(LostDuringTheFirstCall) as peer:
        peer.ending = ending
        client = RevizerClient(endpoint(peer), "test-token")
        lost = run(lambda: sequential(client, 1, "lost"))
        time.sleep(0.2)  # a call sent again would reach the peer by now
        outcomes = run(lambda: sequential(client, 2))
    assert lost[0].startswith(UNAVAILABLE + "connection"), lost
    assert peer.arrived["lost-0"] == 1
    assert outcomes == ["ok"] * 2


# --- bad connections between good ones ----------------------------------------


class GoodAndBadInTurn(Counting):
    """Odd connections answer nothing: one in two sends GOAWAY(0) at once,
    the other when its first request arrives. Even ones answer their first
    ten requests and drain (GOAWAY with the tenth's stream): the streams
    above it are never processed."""

    ANSWERED = 10

    def __init__(self, peer):
        super().__init__(peer)
        self.number = len(peer.connections) + 1
        self.last = None

    async def on_connection(self, conn):
        if self.number % 4 == 1:
            await conn.goaway(0)

    async def serve(self, conn, request):
        if self.number % 2 == 1:
            if self.number % 4 == 3 and self.seen == 1:
                await conn.goaway(0)
            return
        if self.last is not None and request.stream_id > self.last:
            return
        if self.last is None and self.seen == self.ANSWERED:
            self.last = request.stream_id
            await conn.goaway(self.last)
        await super().serve(conn, request)


def test_bad_connections_between_good_ones_cost_no_calls(monkeypatch):
    """Every connection that answers nothing follows one that answered: no
    two fail in a row, so no backoff, and the calls get through on the next
    good connection; none is processed twice."""
    monkeypatch.setenv(TIMEOUT, "7000")
    callers, each = 8, 40

    async def caller(client, c):
        return [await outcome_of(client.adjudicate(event("turn", event_id=f"evt-{c}-{i}"))) for i in range(each)]

    async def all_callers(client):
        results = await asyncio.gather(*(caller(client, c) for c in range(callers)))
        return [outcome for result in results for outcome in result]

    with counting_peer(GoodAndBadInTurn) as peer:
        client = RevizerClient(endpoint(peer), "test-token")
        outcomes = run(lambda: all_callers(client))
        connections = len(peer.connections)
    ok = outcomes.count("ok")
    assert ok >= 0.97 * len(outcomes), f"{ok} of {len(outcomes)} calls got through: {set(outcomes) - {'ok'}}"
    assert max(peer.answered_ids.values()) == 1, "a call was processed twice"
    assert connections >= 10, "too few connections for good and bad ones in turn"


# --- servers whose every connection ends without an answer -------------------


class GoawayCrossingEveryFirstRequest(Counting):
    async def serve(self, conn, request):
        if self.seen == 1:
            await conn.goaway(0)


class TakeTheFirstRequestThenReset(Counting):
    """Takes the first request (a GOAWAY with its stream as the last one:
    the client may not send it again) and resets the connection unanswered."""

    async def serve(self, conn, request):
        await conn.goaway(request.stream_id)
        conn.reset()


class GarbageAtOnce(Counting):
    """Sends a DATA frame on stream 0 right after its SETTINGS: a connection
    error (PROTOCOL_ERROR) for the client."""

    async def on_connection(self, conn):
        conn.writer.write(struct.pack(">I", 4)[1:] + bytes([0x0, 0]) + struct.pack(">I", 0) + b"junk")


@pytest.mark.parametrize(
    "script, errors",
    [
        (GoawayAtOnce, (UNAVAILABLE,)),
        (CloseAtOnce, (UNAVAILABLE,)),
        (GoawayCrossingEveryFirstRequest, (UNAVAILABLE,)),
        (TakeTheFirstRequestThenReset, (UNAVAILABLE,)),
        # A call whose stream was open when the error came fails with it.
        (GarbageAtOnce, (UNAVAILABLE, "Adjudication failed: server error: HTTP/2 protocol error: ")),
    ],
    ids=["goaway-after-settings", "close-after-the-handshake", "goaway-crossing-each-first-request",
         "take-the-first-request-then-reset", "garbage-frame"],
)
def test_connections_that_never_answer_stay_paced(monkeypatch, script, errors):
    """Back-to-back calls for 5 s: two connections before the first backoff
    and one per backoff step after it (1 s, 1.6 s, 2.56 s, each spread by
    20 %: at most three steps end within 5 s), no call sent more than
    twice, and every call fails at once, none near its deadline."""
    monkeypatch.setenv(TIMEOUT, "5000")
    outcomes, longest, connections, peer = back_to_back(script, 5.0)
    assert len(outcomes) > 10
    assert all(e.startswith(errors) for e in outcomes), set(outcomes)
    assert longest < 2.5, "a call waited for its deadline"
    # The connect's own, two, then one after each of three backoff steps.
    assert connections <= 6, f"{connections} connections in 5 s"
    assert max(peer.arrived.values(), default=0) <= 2, "a call was sent a third time"
