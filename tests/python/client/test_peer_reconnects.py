"""Reconnects and resends against servers that end connections for reasons
of their own. A healthy server's endings (an idle connection let go after a
slow spell, a connection that goes away before it answers, a rolling
restart) are followed by a new connection at once, and the calls it never
took go to it; a connection that answers is used whatever went wrong
before it. Servers that keep nothing are paced: three connections, then
one per backoff step, and the reads of a call beyond its first two are
within the resend budget's reserve (nothing answered pays for more); one that keeps
calls it never answers, by the calls it keeps. A call the
server may have processed (its connection lost while its stream was open)
is never sent again."""

import asyncio
import collections
import struct
import time

import pytest

from client_support import DEBUG_INTERPRETER, SANITIZED, endpoint, event, run
from peer_scripts import (CloseAtOnce, Counting, GoawayAtOnce, adjudicate_all, back_to_back, counting_peer, event_id_of,
                          outcome_of, wait_until)
from tavimor_revizer_client import RevizerClient

TIMEOUT = "TAVIMOR_REVIZER_ADJUDICATES_TIMEOUT_MS"
BACKOFF_BASE = "_TAVIMOR_TEST_BACKOFF_BASE_MS"
UNAVAILABLE = "Adjudication failed: revizer unavailable: "
# Connections that may end unanswered before the backoff paces the next.
BUDGET = 3
# Request heads beyond a call's first and its one transparent resend that
# the resend budget lets go over 10 s with no answer.
RESERVE = 32


def reads_beyond_two(peer):
    """The request heads that reached the peer beyond two per call."""
    return sum(max(0, count - 2) for count in peer.arrived.values())


async def sequential(client, count, prefix="next"):
    return [await outcome_of(client.adjudicate(event(prefix, event_id=f"{prefix}-{i}"))) for i in range(count)]


async def calls_each(client, callers, each, prefix):
    """`callers` callers making `each` calls one after another: the outcomes."""

    async def caller(c):
        return [await outcome_of(client.adjudicate(event(prefix, event_id=f"evt-{c}-{i}"))) for i in range(each)]

    return [outcome for result in await asyncio.gather(*(caller(c) for c in range(callers))) for outcome in result]


async def callers_for(client, callers, seconds):
    """`callers` callers making calls back to back for `seconds`: event id
    -> outcome."""
    outcomes = {}

    async def caller(c):
        end, i = time.monotonic() + seconds, 0
        while time.monotonic() < end:
            event_id = f"evt-{c}-{i}"
            outcomes[event_id] = await outcome_of(client.adjudicate(event("load", event_id=event_id)))
            i += 1

    await asyncio.gather(*(caller(c) for c in range(callers)))
    return outcomes


class Numbered(Counting):
    """Counts as Counting does, and notes on the peer which connections
    (numbered from 1) each event id reached."""

    def __init__(self, peer):
        super().__init__(peer)
        self.number = len(peer.connections) + 1
        if not hasattr(peer, "reached"):
            peer.reached = collections.defaultdict(list)

    async def on_request(self, conn, request):
        self.peer.reached[event_id_of(request)].append(self.number)
        await super().on_request(conn, request)

    async def keep_the_first_then_answer(self, conn, request, after):
        """Keeps the connection's first request (a GOAWAY with its stream as
        the last one, at once: the requests above it come back) and answers
        it `after` seconds later; the others go unanswered."""
        if self.seen > 1:
            return
        await conn.goaway(request.stream_id)
        await asyncio.sleep(after)
        await super().serve(conn, request)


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
    """The first `peer.slow` connections are slow: each holds its first
    request unanswered (the client's deadline ends it) and, when the next
    request comes, sends GOAWAY with the first one's stream as the last:
    taken, while the new one is left unprocessed. Later connections
    answer."""

    def __init__(self, peer):
        super().__init__(peer)
        self.slow = len(peer.connections) < peer.slow
        self.first = None

    async def serve(self, conn, request):
        if not self.slow:
            await super().serve(conn, request)
        elif self.first is None:
            self.first = request.stream_id
        else:
            await conn.goaway(self.first)


@pytest.mark.parametrize("slow", [2, 6])
def test_slow_connections_that_go_away_under_load_are_no_failure(monkeypatch, slow):
    """Connections in a row answer nothing and go away while a call waits:
    each costs, but what it kept the client ended by its deadline, so it
    was slow, not failing, and what it spent comes back: more of them than
    the budget holds start no backoff. The call each left unprocessed goes
    to the next connection, and the calls after the slow spell get
    through."""
    # Each call after the slow spell's first has its deadline for a hand-back,
    # a new connection and an answer from a peer that shares this process's
    # interpreter: 300 ms ran out once with the machine loaded at four times
    # its cores. A backoff step, had one begun, would still outlast it.
    monkeypatch.setenv(TIMEOUT, "1000")
    monkeypatch.setenv(BACKOFF_BASE, "10000")
    with counting_peer(SlowUnderLoad) as peer:
        peer.slow = slow
        client = RevizerClient(endpoint(peer), "test-token")
        outcomes = run(lambda: sequential(client, slow + 2))
        connections = len(peer.connections)
    assert [o if o == "ok" else "deadline" if "deadline exceeded" in o else o for o in outcomes] == \
        ["deadline"] * slow + ["ok", "ok"]
    assert all(peer.arrived[f"next-{i}"] == 2 for i in range(1, slow + 1)), "each left one connection unprocessed"
    assert connections == slow + 1


# --- a fresh connection that goes away before it answers ---------------------


class GoawayCrossingTheFirstRequest(Numbered):
    """Connection number `peer.bad` sends GOAWAY(0) when its first request
    arrives and answers nothing on it. The connections before it answer
    one call each and then drain (GOAWAY with that call's stream); those
    after it answer everything."""

    async def serve(self, conn, request):
        if self.number == self.peer.bad:
            await conn.goaway(0)
            return
        if self.number < self.peer.bad:
            # One call, then the drain: nothing above it is processed.
            if self.seen > 1:
                return
            await super().serve(conn, request)
            await conn.goaway(request.stream_id)
            return
        await super().serve(conn, request)


@pytest.mark.parametrize("bad", [1, 2], ids=["the-connect's-connection", "a-reconnect's-connection"])
def test_goaway_crossing_the_first_request_sends_it_again_once(monkeypatch, bad):
    """The call the GOAWAY(0) leaves unprocessed reaches that connection
    once and goes on to the next. It may also have been handed back first
    by the draining connection before it, when it left before that one's
    GOAWAY arrived: a resend that the drained connection's answer paid
    for. Either way it is processed once and succeeds."""
    monkeypatch.setenv(TIMEOUT, "7000")
    with counting_peer(GoawayCrossingTheFirstRequest) as peer:
        peer.bad = bad
        client = RevizerClient(endpoint(peer), "test-token")
        before = run(lambda: sequential(client, bad - 1, "before"))
        outcomes = run(lambda: sequential(client, 2))
        time.sleep(0.2)  # a further sending would reach the peer by now
        connections = len(peer.connections)
    assert before + outcomes == ["ok"] * (bad + 1)
    assert peer.reached["next-0"].count(bad) == 1, "the call the server never took reached it once"
    assert peer.reached["next-0"][-1] == bad + 1 and peer.reached["next-0"].count(bad + 1) == 1
    assert peer.reached["next-1"] == [bad + 1]
    assert max(peer.answered_ids.values()) == 1, "a call was processed twice"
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


# --- connections that answer, beside ones that do not ----------------------------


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
    """Every connection that answers nothing follows one that answered:
    the budget never runs dry, and the calls get through on the next good
    connection; none is processed twice."""
    monkeypatch.setenv(TIMEOUT, "7000")

    with counting_peer(GoodAndBadInTurn) as peer:
        client = RevizerClient(endpoint(peer), "test-token")
        outcomes = run(lambda: calls_each(client, 8, 40, "turn"))
        connections = len(peer.connections)
    ok = outcomes.count("ok")
    assert ok >= 0.97 * len(outcomes), f"{ok} of {len(outcomes)} calls got through: {set(outcomes) - {'ok'}}"
    assert max(peer.answered_ids.values()) == 1, "a call was processed twice"
    assert connections >= 10, "too few connections for good and bad ones in turn"


class TakeHoldThenReset(Numbered):
    """Connections 1 and 2 each take their first request (a GOAWAY with its
    stream as the last: the client may not send it again), hold it 0.5 s
    and reset the TCP connection. Connection 3 answers everything."""

    async def serve(self, conn, request):
        if self.number > 2:
            await super().serve(conn, request)
        elif self.seen == 1:
            self.peer.taken.add(event_id_of(request))
            await conn.goaway(request.stream_id)
            await asyncio.sleep(0.5)
            conn.reset()


def test_calls_fail_only_where_the_server_failed_them_while_a_connection_answers(monkeypatch):
    """Two bad connections in a row, then a working one, under 8 callers:
    the backoff that the bad ones may start paces connection attempts, not
    calls; once connection 3 answers, every call goes to it. The calls that
    fail are the two the bad connections took (lost with them) and those
    that both left unprocessed (a call goes again once for free; a further
    resend must follow an answer of the connection that left it)."""
    monkeypatch.setenv(TIMEOUT, "2000")
    with counting_peer(TakeHoldThenReset) as peer:
        peer.taken = set()
        client = RevizerClient(endpoint(peer), "test-token")
        outcomes = run(lambda: callers_for(client, 8, 1.5))
        connections = len(peer.connections)
    failed = {event_id for event_id, outcome in outcomes.items() if outcome != "ok"}
    unprocessed_twice = {event_id for event_id, reached in peer.reached.items() if reached[:2] == [1, 2]}
    assert len(peer.taken) == 2
    assert failed <= peer.taken | unprocessed_twice, {e: outcomes[e] for e in failed - peer.taken - unprocessed_twice}
    assert all(outcomes[e].startswith(UNAVAILABLE + "connection lost") for e in peer.taken), \
        {e: outcomes[e] for e in peer.taken}
    assert len(outcomes) - len(failed) > 100, "connection 3 took few calls"
    assert max(peer.answered_ids.values()) == 1, "a call was processed twice"
    # The bad two, and those made while they held their calls: at most the
    # connection budget's worth at once.
    assert connections <= 2 + BUDGET, connections


class DrainBeforeAnswering(Numbered):
    """As nginx with keepalive_requests 1: each connection takes its first
    request, sends GOAWAY with its stream as the last one at once, and
    answers it 20 ms later; the calls above it come back before that
    answer. Connection 3 is caught by a reload: GOAWAY(0) as its first
    request arrives, and the close."""

    async def serve(self, conn, request):
        if self.number == 3:
            if self.seen == 1:
                await conn.goaway(0)
                conn.close()
            return
        await self.keep_the_first_then_answer(conn, request, 0.02)


def test_an_answer_after_the_goaway_pays_for_the_calls_it_sent_back(monkeypatch):
    """The calls above the first GOAWAY go on at once on their free resend,
    and wait for each later connection's answer to go on from there; the
    first connection's answer, which came after its GOAWAY, pays the free
    resend back, so the connection caught by the reload fails no call.
    Each call is sent at most twice plus once per connection that handed
    it back and answered, and none is processed twice."""
    monkeypatch.setenv(TIMEOUT, "7000")
    with counting_peer(DrainBeforeAnswering) as peer:
        client = RevizerClient(endpoint(peer), "test-token")
        outcomes = run(lambda: calls_each(client, 8, 12, "drain"))
    assert outcomes == ["ok"] * (8 * 12), collections.Counter(outcomes)
    assert max(peer.answered_ids.values()) == 1, "a call was processed twice"
    for event_id, reached in peer.reached.items():
        answering = sum(1 for n in set(reached) if n != 3)
        assert len(reached) <= 2 + answering, (event_id, reached)


class AnswerAfterTwoGoneAtOnce(Numbered):
    """Connection 1 takes its first request (a GOAWAY with its stream as the
    last one, at once: the others come back) and answers it 300 ms later;
    connections 2, 3 and 4 go away right after their SETTINGS (three that
    cost: the budget is spent); the rest answer."""

    GONE = (2, 3, 4)

    async def on_connection(self, conn):
        if self.number in self.GONE:
            await conn.goaway(0)

    async def serve(self, conn, request):
        if self.number in self.GONE:
            return
        if self.number == 1:
            await self.keep_the_first_then_answer(conn, request, 0.3)
        else:
            await super().serve(conn, request)


def test_calls_wait_for_an_answer_that_may_still_come_rather_than_fail(monkeypatch):
    """Three connections cost in a row, with a backoff step of 10 s, while
    the first still holds a call it kept: the other call waits rather than
    fail at once, and that answer ends the backoff, so both succeed. The
    step (8 s at least) is longer than the deadline: a call that waited for
    it, or for its deadline, would fail."""
    monkeypatch.setenv(TIMEOUT, "5000")
    monkeypatch.setenv(BACKOFF_BASE, "10000")

    async def two_calls(client):
        return await asyncio.gather(*(outcome_of(client.adjudicate(event("wait", event_id=f"evt-{i}"))) for i in range(2)))

    with counting_peer(AnswerAfterTwoGoneAtOnce) as peer:
        client = RevizerClient(endpoint(peer), "test-token")
        outcomes = run(lambda: two_calls(client))
        connections = len(peer.connections)
    assert outcomes == ["ok", "ok"]
    assert connections == 5


class TwoDrainingOfThree(Numbered):
    """A rolling restart behind a balancer: connections 1, 4, 7, ... answer
    20 calls and drain (GOAWAY with the 20th's stream; those above it are
    never processed); the two between them go away unanswered, with
    GOAWAY(0) right after their SETTINGS, or (`peer.crossing`) when their
    first request arrives."""

    def __init__(self, peer):
        super().__init__(peer)
        self.good = self.number % 3 == 1
        self.last = None

    async def on_connection(self, conn):
        if not self.good and not self.peer.crossing:
            await conn.goaway(0)

    async def serve(self, conn, request):
        if not self.good:
            if self.seen == 1:
                await conn.goaway(0)
            return
        if self.last is not None and request.stream_id > self.last:
            return
        if self.last is None and self.seen == 20:
            self.last = request.stream_id
            await conn.goaway(self.last)
        await super().serve(conn, request)


@pytest.mark.parametrize("crossing", [False, True], ids=["going-away-at-once", "crossing-the-first-request"])
def test_two_draining_backends_of_three_never_run_the_budget_dry(monkeypatch, crossing):
    """Two connections that answer nothing come between two that answer:
    each answer refills the budget, so no attempt waits for a backoff (made
    10 s long here, so that one would fail most calls). The calls that fail
    are some that both bad connections left unprocessed: they were sent
    before the first one's GOAWAY arrived (when it goes at once, only when
    the requests left before it came, which a fast peer seldom allows), and
    their free resend was used. Nothing is processed twice."""
    monkeypatch.setenv(TIMEOUT, "2000")
    monkeypatch.setenv(BACKOFF_BASE, "10000")
    with counting_peer(TwoDrainingOfThree) as peer:
        peer.crossing = crossing
        client = RevizerClient(endpoint(peer), "test-token")
        outcomes = run(lambda: callers_for(client, 8, 2.0))
        connections = len(peer.connections)
    failed = {event_id: outcome for event_id, outcome in outcomes.items() if outcome != "ok"}
    # A failed call was processed nowhere (a good connection that drained
    # may have left it too), and reached two bad connections at most (one
    # closed as soon as it is drained may not have read every request the
    # client wrote to it).
    assert all(peer.answered_ids[e] == 0 and sum(n % 3 != 1 for n in peer.reached[e]) <= 2 for e in failed), \
        {e: peer.reached[e] for e in failed}
    assert all(e.startswith(UNAVAILABLE + "the connection ended without answering a call") for e in failed.values()), \
        collections.Counter(failed.values())
    # Twenty answered for at most eight left by both bad connections, in
    # each round of the restart.
    assert len(outcomes) - len(failed) >= 0.6 * len(outcomes), f"{len(failed)} of {len(outcomes)} calls failed"
    assert max(peer.answered_ids.values()) == 1, "a call was processed twice"
    assert connections >= 9, "too few rounds of the restart"


class ReloadTurnsAwayYoungConnections(Numbered):
    """As a reloaded proxy does: connection 1 keeps the first four of eight
    calls (GOAWAY(7): no pattern of keeping few) and answers them 0.15,
    0.3, 0.45 and 0.6 s later, as its old worker drains. Connections 2 and
    3 acknowledge the client's SETTINGS, read the calls handed back to
    them, and 0.2 s after the first send GOAWAY(0) and answer nothing: old
    workers' connections whose requests were still on their way. Every
    later connection answers everything."""

    async def on_request(self, conn, request):
        self.peer.reached[event_id_of(request)].append(self.number)
        self.peer.arrived[event_id_of(request)] += 1
        self.seen += 1
        if self.number == 1:
            if request.stream_id > 7:
                if self.seen == 5:
                    await conn.goaway(7)
                return
            await asyncio.sleep(0.15 * self.seen)
            await self.serve(conn, request)
        elif self.number in (2, 3):
            if self.seen == 1:
                await asyncio.sleep(0.2)
                await conn.goaway(0)
        else:
            await self.serve(conn, request)


def test_calls_a_reload_turns_away_twice_go_again_while_the_server_answers(monkeypatch):
    """The four calls handed back meet two connections in turn that turn
    them away without answering anything, while the first connection's
    answers come: the server works, its answers vouch for each resend, and
    every call is answered, processed once (rather than fail early once its
    free resend was spent)."""
    monkeypatch.setenv(TIMEOUT, "5000")
    with counting_peer(ReloadTurnsAwayYoungConnections) as peer:
        client = RevizerClient(endpoint(peer), "test-token")
        outcomes = run(lambda: adjudicate_all(client, 8))
    assert outcomes == ["ok"] * 8, collections.Counter(outcomes)
    assert max(peer.answered_ids.values()) == 1, "a call was processed twice"
    # The shape happened: calls were turned away by both connections.
    assert any(reached[:3] == [1, 2, 3] for reached in peer.reached.values()), dict(peer.reached)


# --- servers whose every connection ends without an answer -------------------


class GoawayCrossingEveryFirstRequest(Counting):
    async def serve(self, conn, request):
        if self.seen == 1:
            await conn.goaway(0)


class TakeTheFirstRequestThenReset(Counting):
    """Takes the first request (a GOAWAY with its stream as the last one:
    the client may not send it again) and resets the connection
    unanswered. Its SETTINGS come a few milliseconds late, so that calls
    gather while the connection is being made."""

    settings_delay = 0.005

    async def serve(self, conn, request):
        if self.seen == 1:
            await conn.goaway(request.stream_id)
            conn.reset()


class GarbageAtOnce(Counting):
    """Sends a DATA frame on stream 0 as soon as the handshake is done: a
    connection error (PROTOCOL_ERROR) for the client."""

    async def on_connection(self, conn):
        async def garbage():
            await conn.handshake_done()
            conn.writer.write(struct.pack(">I", 4)[1:] + bytes([0x0, 0]) + struct.pack(">I", 0) + b"junk")

        conn.spawn(garbage())


class KeepTheFirstThenRefuseIt(Counting):
    """A GOAWAY that keeps the first request, which the server then refuses
    after all: the connection proves nothing."""

    async def serve(self, conn, request):
        if self.seen == 1:
            await conn.goaway(request.stream_id)
            await conn.refuse(request.stream_id)


class KeepTheFirstNeverAnswer(Counting):
    """A GOAWAY that keeps the first request, never answered: the calls
    above it wait for an answer that does not come."""

    async def serve(self, conn, request):
        if self.seen == 1:
            self.peer.kept += 1
            await conn.goaway(request.stream_id)


class UndecodableHeads(Counting):
    """Every answer is a head whose header block cannot be decoded: no
    answer at all."""

    async def serve(self, conn, request):
        await conn.send_undecodable_head(request.stream_id)


def most_connections(seconds, base_ms):
    """The most connections a server that answers nothing may see within
    `seconds` (the connect's own included): the budget, then one per
    backoff step at its shortest (-20 %)."""
    steps, elapsed, step = 0, 0.0, base_ms / 1000
    while elapsed + 0.8 * step <= seconds:
        elapsed += 0.8 * step
        steps += 1
        step = min(step * 1.6, 120.0)
    return BUDGET + steps


# Each script, the errors its calls fail with, and whether they fail at once
# (rather than wait for the answer to a call the server kept: the deadline).
# None of these errors is the deadline's: a call that fails after its
# deadline fails with the deadline, whatever ended it, so calls that fail
# with these ended before their deadlines.
PACED_SCRIPTS = [
    (GoawayAtOnce, (UNAVAILABLE,), True),
    (CloseAtOnce, (UNAVAILABLE,), True),
    (GoawayCrossingEveryFirstRequest, (UNAVAILABLE,), True),
    (TakeTheFirstRequestThenReset, (UNAVAILABLE,), True),
    # A call whose stream was open when the error came fails with it.
    (GarbageAtOnce, (UNAVAILABLE, "Adjudication failed: server error: HTTP/2 protocol error: "), True),
    (KeepTheFirstThenRefuseIt, (UNAVAILABLE,), True),
    (UndecodableHeads, (UNAVAILABLE, "Adjudication failed: server error: HTTP/2 protocol error: "), True),
]


@pytest.mark.parametrize("callers", [1, 8])
@pytest.mark.parametrize(
    "script, errors, at_once", PACED_SCRIPTS,
    ids=["goaway-after-settings", "close-after-the-handshake", "goaway-crossing-each-first-request",
         "take-the-first-request-then-reset", "garbage-frame", "keep-the-first-then-refuse-it",
         "undecodable-heads"],
)
def test_connections_that_never_answer_stay_paced(monkeypatch, script, errors, at_once, callers):
    """Calls back to back for 1.5 s, with the backoff's first step cut to
    100 ms so that several steps pass: at most three connections and then
    one per step (however many calls are in flight), the reads beyond two
    per call within the budget's reserve (a GOAWAY(0) before the server
    read anything turns calls away unread), and none ends later than its
    deadline (none fails with the deadline's error)."""
    monkeypatch.setenv(TIMEOUT, "1000")
    monkeypatch.setenv(BACKOFF_BASE, "100")
    outcomes, connections, peer = back_to_back(script, 1.5, callers)
    assert len(outcomes) > (10 if at_once else callers), "the calls did not fail at once"
    assert all(e.startswith(errors) for e in outcomes), set(outcomes)
    assert connections <= most_connections(peer.elapsed, 100), f"{connections} connections in {peer.elapsed:.1f} s"
    assert reads_beyond_two(peer) <= RESERVE, peer.arrived


@pytest.mark.parametrize("callers", [1, 8])
def test_a_server_that_keeps_calls_unanswered_is_paced_by_the_calls_it_keeps(monkeypatch, callers):
    """Every connection keeps its first request and never answers it. Kept
    calls are no evidence of failure (a slow server keeps them too): the
    connections are bounded by the calls the server kept, each kept once,
    rather than by the budget; a call handed back goes again on the word of
    a connection that keeps calls, so it reaches at most one connection more
    than there are calls in flight. Nothing outlives its deadline: the
    calls the server kept are never answered, so only their deadlines end
    them (the run would not end otherwise), and the others fail before
    theirs."""
    monkeypatch.setenv(TIMEOUT, "1000")
    monkeypatch.setenv(BACKOFF_BASE, "100")
    outcomes, connections, peer = back_to_back(KeepTheFirstNeverAnswer, 1.5, callers)
    assert all(e.startswith((UNAVAILABLE, "Adjudication failed: revizer deadline exceeded")) for e in outcomes), \
        set(outcomes)
    assert peer.kept <= len(outcomes), "a call was kept twice"
    assert connections <= BUDGET + peer.kept, f"{connections} connections, {peer.kept} calls kept"
    assert max(peer.arrived.values(), default=0) <= callers + 1


@pytest.mark.parametrize("callers", [2, 16])
def test_a_storm_of_calls_handed_back_starts_no_storm_of_connections(monkeypatch, callers):
    """Every connection takes its first request and resets: the calls
    above it come back while the next attempt may already be under way.
    The budget counts each connection once it costs, not once it ended, so
    more calls in flight make no more connections: at most three, then one
    per 1 s backoff step; and no more reads than the budget's reserve."""
    monkeypatch.setenv(TIMEOUT, "2000")
    outcomes, connections, peer = back_to_back(TakeTheFirstRequestThenReset, 2.5, callers)
    assert all(e.startswith(UNAVAILABLE) for e in outcomes), set(outcomes)
    assert connections <= most_connections(peer.elapsed, 1000), f"{connections} connections in {peer.elapsed:.1f} s"
    assert reads_beyond_two(peer) <= RESERVE, peer.arrived


# --- connections made side by side, ended together by a reload ----------------


class KeepTwoReloadedOften(Numbered):
    """As nginx with keepalive_requests 2, reloaded every 0.4 s: each
    connection keeps its first two requests (GOAWAY with the second's
    stream as it arrives: the others come back) and answers each 20 ms
    later. At each reload every connection that has answered nothing yet
    goes away unanswered at once (GOAWAY(0), then the close), as an old
    worker's connections do. A reload comes only once the server has
    answered since the one before: the server answers between reloads on a
    busy machine too, where its answers may come later than 0.4 s."""

    RELOAD_EVERY = 0.4 * (4 if SANITIZED else 2 if DEBUG_INTERPRETER else 1)

    async def on_connection(self, conn):
        if not hasattr(self.peer, "unanswered"):
            self.peer.unanswered, self.peer.reloaded_at, self.peer.reloads = set(), time.monotonic(), 0
            self.peer.answered_since_reload = False
        self.peer.unanswered.add(conn)

    async def serve(self, conn, request):
        peer = self.peer
        if time.monotonic() - peer.reloaded_at >= self.RELOAD_EVERY and peer.answered_since_reload:
            peer.answered_since_reload = False
            peer.reloaded_at = time.monotonic()
            peer.reloads += 1
            ending, peer.unanswered = peer.unanswered, set()
            for other in ending:
                await other.goaway(0)
                other.close()
            if conn in ending:
                return
        if self.seen > 2:
            return
        if self.seen == 2:
            await conn.goaway(request.stream_id)
        await asyncio.sleep(0.02)
        peer.unanswered.discard(conn)
        await super().serve(conn, request)
        peer.answered_since_reload = True


def test_connections_a_reload_ends_together_cost_once(monkeypatch):
    """Connections keep two calls each, so several are made side by side
    while the server answers, and each reload ends those that have not
    answered yet, together. One reload is one event: it takes one from the
    connection budget, not the whole budget, so calls do not fail at once
    for want of a connection (callers back to back would then fail
    thousands in a backoff step); the few that fail were handed back twice
    (their one free resend spent)."""
    monkeypatch.setenv(TIMEOUT, "2000")
    with counting_peer(KeepTwoReloadedOften) as peer:
        client = RevizerClient(endpoint(peer), "test-token")
        outcomes = run(lambda: callers_for(client, 16, 6 * KeepTwoReloadedOften.RELOAD_EVERY))
    failed = collections.Counter(outcome for outcome in outcomes.values() if outcome != "ok")
    ok = len(outcomes) - failed.total()
    assert peer.reloads >= 4, (peer.reloads, failed)
    assert ok > 10 * failed.total(), (ok, failed)
    assert max(peer.answered_ids.values()) == 1, "a call was processed twice"
