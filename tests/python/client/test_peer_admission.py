"""Servers that keep only a few calls per connection and work: a proxy that
closes each connection after its first request, a server whose connections
live shorter than its handlers. Every connection keeps its first `keep`
requests and turns the rest away with a GOAWAY as the next one arrives (or
later). Each call handed back goes again once at once; once two
connections have kept few, each new one is given what they kept and one
more (docs/reconnects.md#connections-that-keep-few), and the heads beyond a
call's first two draw on the resend budget, which a call pays into once
answered or kept (#resend-budget): the server sees at most two heads per
call, the reserve and two per call paid, however many calls are in flight,
rather than every call in flight at every hop; one hand-back of a working
server is no pattern."""

import asyncio
import math
import random
import time

import h2.settings
import pytest

from client_support import DEBUG_INTERPRETER, SANITIZED, TOKEN, endpoint, event, run
from peer_scripts import Counting, counting_peer, event_id_of, outcome_of, wait_until
from tavimor_revizer_client import RevizerClient

TIMEOUT = "TAVIMOR_REVIZER_ADJUDICATES_TIMEOUT_MS"
UNAVAILABLE = "Adjudication failed: revizer unavailable: "
DEADLINE = "Adjudication failed: revizer deadline exceeded: Timeout expired"
# Slower builds stretch the answers' times (and with them the deadlines).
SCALE = 4 if SANITIZED else 2 if DEBUG_INTERPRETER else 1
# How long a connection held to one call waits for its acknowledgment.
ACKNOWLEDGMENT_BOUND = 2.0
# Further request heads (beyond a call's first and its transparent resend)
# the budget allows over its window beyond two per call answered or kept.
RESERVE = 32


def within_budget(heads, calls, paid):
    """Whether `heads` request heads for `calls` calls of which `paid` were
    answered or kept, within 10 s, keep the bound: every call's first head
    and its transparent resend, then the reserve and two per call paid."""
    return heads <= 2 * calls + RESERVE + 2 * paid


def deadline(ms):
    """`ms` stretched as the answers are, within the 7,000 ms the module
    takes at most."""
    return str(min(ms * SCALE, 7000))


class KeepFew(Counting):
    """Keeps the connection's first `keep` requests and answers each
    `answer_after` seconds later (never, with None); as the next request
    arrives, GOAWAY naming the last one kept: the requests above it are
    never processed. With `unread_between`, every other connection instead
    never acknowledges the client's SETTINGS and sends GOAWAY(0) as its
    first request arrives: it turned the connection away unread."""

    keep, answer_after, unread_between = 1, 0.1, False
    # It decides on each request as it arrives, before it answers a PING
    # that came behind it.
    eager_requests = True

    def __init__(self, peer):
        super().__init__(peer)
        self.number = len(peer.connections)
        self.unread = self.unread_between and self.number % 2 == 1
        if self.unread:
            self.settings_ack_delay = math.inf
        self.kept = []
        self.turned = False

    async def on_request(self, conn, request):
        if self.unread or (self.turned and request.stream_id > self.kept[-1]):
            self.peer.turned_away += 1
            self.peer.arrived[event_id_of(request)] += 1
            if not self.turned:
                self.turned = True
                await conn.goaway(0)
            return
        if len(self.kept) == self.keep:
            self.turned = True
            self.peer.turned_away += 1
            self.peer.arrived[event_id_of(request)] += 1
            await conn.goaway(self.kept[-1])
            return
        self.kept.append(request.stream_id)
        await super().on_request(conn, request)

    async def serve(self, conn, request):
        if self.answer_after is None:
            return
        await asyncio.sleep(self.answer_after * SCALE)
        await super().serve(conn, request)


async def at_once(client, count, prefix="evt"):
    return await asyncio.gather(*(outcome_of(client.adjudicate(event(prefix, event_id=f"{prefix}-{i}")))
                                  for i in range(count)))


def heads(peer):
    """Request heads that reached the peer, as it received them: kept and
    turned away."""
    return sum(c.requests_seen for c in peer.connections)


@pytest.mark.parametrize("keep, callers", [(1, 64), (2, 64), (5, 128)])
def test_a_server_that_keeps_few_per_connection_sees_a_bounded_number_of_heads(monkeypatch, keep, callers):
    """All calls at once: the first connection is given them all and keeps
    `keep`; the next is given the calls it handed back (their transparent
    resend), and keeps as few; every later one what they kept and one more
    until it shows that it keeps more. Every call is answered, each by one
    connection, and the heads stay within the budget's bound."""
    monkeypatch.setenv(TIMEOUT, deadline(7000))

    class Script(KeepFew):
        pass

    Script.keep = keep
    with counting_peer(Script) as peer:
        client = RevizerClient(endpoint(peer), TOKEN)
        outcomes = run(lambda: at_once(client, callers))
        connections = list(peer.connections)
    assert outcomes == ["ok"] * callers
    assert set(peer.answered_ids.values()) == {1}, "a call was processed twice"
    assert within_budget(heads(peer), callers, callers), f"{heads(peer)} heads for {callers} calls"
    # Given what the first two kept and one more, doubled once it answered all.
    assert max(c.requests_seen for c in connections[2:]) <= 2 * (keep + 1), [c.requests_seen for c in connections]


class KeepOneUnreadBetween(KeepFew):
    keep, answer_after, unread_between = 1, 0.05, True


def test_connections_turned_away_unread_between_read_one_call_each(monkeypatch):
    """A balancer in front turns every other connection away before reading
    anything. Once one has, a connection whose server has not acknowledged
    the client's SETTINGS is given one call at a time: each connection
    turned away after the first reads one head (which the budget does not
    count: the call goes again as if never sent), and the working ones stay
    within the budget."""
    monkeypatch.setenv(TIMEOUT, deadline(5000))
    with counting_peer(KeepOneUnreadBetween) as peer:
        client = RevizerClient(endpoint(peer), TOKEN)
        outcomes = run(lambda: at_once(client, 48))
        connections = list(peer.connections)
    assert outcomes == ["ok"] * 48
    assert set(peer.answered_ids.values()) == {1}, "a call was processed twice"
    turned_away = [c.requests_seen for c in connections[1::2]]
    assert max(turned_away[1:]) == 1, turned_away
    # The bound, and a head again for each call a connection turned away
    # unread.
    kept_by = [c.requests_seen for c in connections[::2]]
    assert within_budget(sum(kept_by), 48, 48), kept_by


class FirstKeepsOneThenTakesAll(Counting):
    """The first connection keeps one request and hands the rest back (so
    the client gives the next ones two); every later connection takes all it
    is given and answers each `answer_after` later: a server that takes more
    than the first connection showed. Later connections note the further
    heads (calls the first one had read) they read before their first
    answer."""

    eager_requests = True
    answer_after = 1.2

    def __init__(self, peer):
        super().__init__(peer)
        self.first = not peer.connections
        self.last = None

    async def on_request(self, conn, request):
        if self.first:
            self.peer.read_by_first.add(event_id_of(request))
            if self.last is None:
                self.last = request.stream_id
            elif request.stream_id > self.last:
                await conn.goaway(self.last)
                return
        elif conn.answers_out == 0 and event_id_of(request) in self.peer.read_by_first:
            self.peer.further_before_answer += 1
        await super().on_request(conn, request)

    async def on_connection(self, conn):
        conn.answers_out = 0

    async def serve(self, conn, request):
        await asyncio.sleep(self.answer_after * SCALE)
        conn.answers_out += 1
        await super().serve(conn, request)


def test_a_hand_back_beyond_the_reserve_goes_again_at_once(monkeypatch):
    """The first connection keeps one call of 64 and hands 63 back; every
    later one takes all it is given and answers each 1.2 s later, so few
    answers come within the 2 s deadline. The calls handed back go again at
    once, as their transparent resend, rather than as answers pay for them
    (one answer time per doubling): every call is answered in time, each
    once, and the heads stay within the budget's bound."""
    monkeypatch.setenv(TIMEOUT, deadline(2000))
    with counting_peer(FirstKeepsOneThenTakesAll) as peer:
        peer.read_by_first, peer.further_before_answer = set(), 0
        client = RevizerClient(endpoint(peer), TOKEN)
        outcomes = run(lambda: at_once(client, 64))
    assert outcomes == ["ok"] * 64
    assert set(peer.answered_ids.values()) == {1}, "a call was processed twice"
    assert within_budget(heads(peer), 64, 64), f"{heads(peer)} heads for 64 calls"


class OneHandBackThenTakesAll(Counting):
    """The first connection keeps its first request and hands the second
    back (an idle timeout racing a call, a connection's age ending a young
    connection); every later one takes all it is given and answers each
    `answer_after` seconds later. Its PINGs are answered `ping_ack_delay`
    late, or never."""

    eager_requests = True
    answer_after = 0.6

    def __init__(self, peer):
        super().__init__(peer)
        self.first = not peer.connections

    async def on_request(self, conn, request):
        if self.first and request.stream_id > 1:
            await conn.goaway(1)
            return
        await super().on_request(conn, request)

    async def serve(self, conn, request):
        if not self.first:
            await asyncio.sleep(self.answer_after * SCALE)
            if event_id_of(request).startswith("evt"):
                # What it had read when it answered a call of the burst.
                self.peer.read_at_answer.append(conn.requests_seen)
        await super().serve(conn, request)


@pytest.mark.parametrize("ping_ack_delay", [math.inf, 2.0], ids=["pings-never-answered", "pings-answered-2s-late"])
def test_a_burst_after_one_hand_back_goes_at_once(monkeypatch, ping_ack_delay):
    """One hand-back of a call, the server having kept one, is no pattern:
    a burst of 96 calls (within the peer's limit of concurrent streams,
    h2's 100) that comes next all goes on the next connection at
    once, whether or not its PINGs are answered: the next connection had
    read every one of them before it answered any. Bounded to two calls and
    doubling once per answer (0.6 s), most of them would miss their 3 s
    deadline."""
    monkeypatch.setenv(TIMEOUT, deadline(3000))

    class Script(OneHandBackThenTakesAll):
        pass

    Script.ping_ack_delay = ping_ack_delay
    with counting_peer(Script) as peer:
        peer.read_at_answer = []
        client = RevizerClient(endpoint(peer), TOKEN)
        assert run(lambda: at_once(client, 2, "pair")) == ["ok", "ok"]
        outcomes = run(lambda: at_once(client, 96))
        connections = list(peer.connections)
    assert outcomes == ["ok"] * 96
    assert len(connections) == 2
    assert min(peer.read_at_answer) == 1 + 96, "the burst waited for answers"
    assert set(peer.answered_ids.values()) == {1}, "a call was processed twice"


class CancelsThenGoaway(Counting):
    """The first connection holds the 20 requests it is given, answering
    none, and once the client has reset `cancelled` of them sends GOAWAY
    keeping `keep` (0 or the first stream); later connections take all and
    answer each 0.3 s later, neither their PINGs nor the client's SETTINGS
    ever acknowledged: only their answers show what they keep."""

    eager_requests = True
    ping_ack_delay = math.inf
    cancelled, keep = 1, 0

    def __init__(self, peer):
        super().__init__(peer)
        self.first = not peer.connections
        if not self.first:
            self.settings_ack_delay = math.inf

    async def on_connection(self, conn):
        conn.read_before_answer = None  # the requests it read before its first answer
        if not self.first:
            return

        async def go_away():
            while len(conn.client_resets) < self.cancelled:
                await asyncio.sleep(0.005)
            await conn.goaway(self.keep)

        conn.spawn(go_away())

    async def serve(self, conn, request):
        if not self.first:
            await asyncio.sleep(0.3 * SCALE)
            if conn.read_before_answer is None:
                conn.read_before_answer = conn.requests_seen
            await super().serve(conn, request)


@pytest.mark.parametrize("cancelled, keep, given", [(1, 0, 19), (5, 1, 15)],
                         ids=["one-cancelled-goaway-0", "five-cancelled-goaway-1"])
def test_calls_the_client_ended_are_not_counted_as_kept(monkeypatch, cancelled, keep, given):
    """20 calls on one connection, the client cancels the first few, then a
    GOAWAY. A call the client ended above the GOAWAY's last stream id was
    never kept. After GOAWAY(0) the server kept nothing; after GOAWAY(1) it
    kept one call (one the client had ended) and handed back 15 open ones:
    one connection that kept few is no
    pattern (a restart looks the same). Either way the calls left go again
    at once, all to the next connection."""
    monkeypatch.setenv(TIMEOUT, deadline(3000))

    class Script(CancelsThenGoaway):
        pass

    Script.cancelled, Script.keep = cancelled, keep

    async def calls(client):
        # The callers cancel the calls themselves: a task cancelled before
        # its first step would leave its call running.
        calls = [client.adjudicate(event("c", event_id=f"evt-{i}")) for i in range(20)]
        kept = [asyncio.ensure_future(outcome_of(call)) for call in calls[cancelled:]]
        assert await wait_until(lambda: peer.connections and peer.connections[0].requests_seen == 20)
        for call in calls[:cancelled]:
            call.cancel()
        return await asyncio.gather(*kept)

    with counting_peer(Script) as peer:
        client = RevizerClient(endpoint(peer), TOKEN)
        outcomes = run(lambda: calls(client))
        connections = list(peer.connections)
    assert outcomes == ["ok"] * (20 - cancelled)
    assert connections[1].read_before_answer == given, connections[1].requests_seen


class KeepOneHandBackLate(Counting):
    """Keeps the first request of each connection and answers it within
    `answer_ms`; the requests after it wait, unprocessed, for the GOAWAY
    that hands them back: `goaway_after` seconds after the kept head, or
    (None) together with the answer. It decides late, but its PINGs are
    answered at once."""

    eager_requests = True
    goaway_after = 0.1
    answer_ms = (100, 200)

    def __init__(self, peer):
        super().__init__(peer)
        self.kept = None

    async def on_request(self, conn, request):
        if self.kept is not None:
            self.peer.turned_away += 1
            return
        self.kept = request.stream_id
        if self.goaway_after is not None:
            async def go_away():
                await asyncio.sleep(self.goaway_after * SCALE)
                await conn.goaway(self.kept)

            conn.spawn(go_away())
        await super().on_request(conn, request)

    async def serve(self, conn, request):
        await asyncio.sleep(random.uniform(*self.answer_ms) / 1000 * SCALE)
        if self.goaway_after is None:
            await conn.goaway(self.kept)
        await super().serve(conn, request)


@pytest.mark.parametrize("goaway_after, callers, streams", [(0.1, 32, None), (None, 16, None), (0.1, 32, 8)],
                         ids=["goaway-100ms-after-the-head", "goaway-with-the-answer",
                              "goaway-100ms-after-the-head-8-streams"])
def test_a_server_that_hands_back_late_sees_about_two_heads_per_call(monkeypatch, goaway_after, callers, streams):
    """A server that decides a while after the head (or with its answer):
    every call is answered, and the heads stay within the budget's bound,
    however late it hands calls back.
    With room for 8 streams the first two connections take 8 calls each
    and keep one; every later one is given what they kept and one more
    (two calls) until its GOAWAY: however long its PINGs and SETTINGS
    frames take, they vouch for nothing."""
    monkeypatch.setenv(TIMEOUT, deadline(7000))
    # The server answers one call per connection, one connection after
    # another: stretched answers leave time for fewer calls within 7 s
    # (but for more than a connection's streams, so that calls wait for them).
    callers = max(callers // SCALE, 2 * streams if streams else 0)

    class Script(KeepOneHandBackLate):
        pass

    Script.goaway_after = goaway_after
    if streams:
        Script.settings = {h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS: streams}
    with counting_peer(Script) as peer:
        client = RevizerClient(endpoint(peer), TOKEN)
        outcomes = run(lambda: at_once(client, callers))
        connections = list(peer.connections)
    assert outcomes == ["ok"] * callers
    assert set(peer.answered_ids.values()) == {1}, "a call was processed twice"
    assert within_budget(heads(peer), callers, callers), [c.requests_seen for c in connections]
    if streams:
        assert max(c.requests_seen for c in connections[2:]) <= 2, [c.requests_seen for c in connections]


class KeepOneNeverAnswer(KeepFew):
    keep, answer_after = 1, None


def test_a_server_that_keeps_calls_and_never_answers_sees_a_bounded_number_of_heads(monkeypatch):
    """Every connection keeps one call and never answers: the calls handed
    back go again at once, then as the budget allows (each call a GOAWAY
    kept pays for two, as it would if answered), so every call ends by its
    deadline (none fails "unavailable" early) and the server sees every
    call's first head and transparent resend, the reserve and two per call
    kept (one per connection)."""
    monkeypatch.setenv(TIMEOUT, "500")

    async def back_to_back(client, callers, rounds):
        async def caller(c):
            return [await outcome_of(client.adjudicate(event("word", event_id=f"evt-{c}-{i}")))
                    for i in range(rounds)]

        return [o for outcomes in await asyncio.gather(*(caller(c) for c in range(callers))) for o in outcomes]

    with counting_peer(KeepOneNeverAnswer) as peer:
        client = RevizerClient(endpoint(peer), TOKEN)
        outcomes = run(lambda: back_to_back(client, 32, 3))
        kept = len(peer.connections)
    assert set(outcomes) == {DEADLINE}, {o for o in outcomes if o != DEADLINE}
    assert within_budget(heads(peer), len(outcomes), kept), f"{heads(peer)} heads for {len(outcomes)} calls"


class OnePerAnswer(Counting):
    """Each connection keeps its first request, answers it 0.3 s later and
    goes away with that answer (GOAWAY naming it): a path that carries one
    call per answer, fewer than are asked of it."""

    eager_requests = True

    def __init__(self, peer):
        super().__init__(peer)
        self.kept = None

    async def on_request(self, conn, request):
        if self.kept is not None:
            return  # handed back by the GOAWAY to come
        self.kept = request.stream_id
        await super().on_request(conn, request)

    async def serve(self, conn, request):
        await asyncio.sleep(0.3 * SCALE)
        await conn.goaway(self.kept)
        self.peer.answered_at[event_id_of(request)] = time.monotonic()
        await super().serve(conn, request)


def test_under_overload_the_servers_answers_go_to_calls_that_can_use_them(monkeypatch):
    """Calls wait for a path that answers one call per 0.3 s. While a queue
    stands the newest call goes first: the server's answers go to calls
    that are still waiting for them, where sending the oldest first would
    have the server answer call after call that had given up."""
    monkeypatch.setenv(TIMEOUT, deadline(1000))

    async def back_to_back(client, callers, seconds):
        ends = {}

        async def caller(c):
            end = time.monotonic() + seconds * SCALE
            i = 0
            while time.monotonic() < end:
                event_id = f"evt-{c}-{i}"
                started = time.monotonic()
                outcome = await outcome_of(client.adjudicate(event("over", event_id=event_id)))
                ends[event_id] = (outcome, started)
                i += 1

        await asyncio.gather(*(caller(c) for c in range(callers)))
        return ends

    with counting_peer(OnePerAnswer) as peer:
        peer.answered_at = {}
        client = RevizerClient(endpoint(peer), TOKEN)
        ends = run(lambda: back_to_back(client, 12, 4))
    answered = peer.answered_at
    too_late = [e for e, at in answered.items() if ends.get(e, ("", 0))[0] != "ok"]
    assert answered, "no call was answered"
    assert len(too_late) <= len(answered) // 10, f"{len(too_late)} of {len(answered)} answers came too late"


class UnreadThenNeverAcknowledged(Counting):
    """Connection 0 turns calls away unread (GOAWAY(0) before it
    acknowledges the client's SETTINGS); every later one never acknowledges
    them, refuses every stream (50 ms after it came) until `answers_from`
    seconds after the first connection came, and answers every call after
    that. Each connection notes its streams as (arrived, ended, answered)."""

    eager_requests = True
    settings_ack_delay = math.inf
    answers_from = 2.5
    refuse_after = 0.05

    def __init__(self, peer):
        super().__init__(peer)
        self.first = not peer.connections
        if self.first:
            peer.began = time.monotonic()

    async def on_connection(self, conn):
        conn.spans = []

    async def on_request(self, conn, request):
        self.peer.arrived[event_id_of(request)] += 1
        arrived = time.monotonic()
        if self.first:
            await conn.goaway(0)
        elif arrived - self.peer.began < self.answers_from * SCALE:
            await asyncio.sleep(self.refuse_after * SCALE)
            conn.spans.append((arrived, time.monotonic(), False))
            await conn.refuse(request.stream_id)
        else:
            conn.spans.append((arrived, time.monotonic(), True))
            await self.serve(conn, request)


def test_connections_that_never_acknowledge_are_given_one_call_at_a_time(monkeypatch):
    """After a connection turned calls away unread, the later ones never
    acknowledge the client's SETTINGS: each is given one call at a time
    (each stream arrives once the one before has ended there, until the
    connection answers one), and one that answers none within the 2 s
    bound on that wait is let go then. Rounds of four calls a second: once
    the server answers, the rounds are answered again."""
    monkeypatch.setenv(TIMEOUT, deadline(1000))

    async def rounds(client, count):
        outcomes = []
        for r in range(count):
            started = time.monotonic()
            outcomes.append(await at_once(client, 4, prefix=f"r{r}"))
            await asyncio.sleep(max(0.0, 1.0 * SCALE - (time.monotonic() - started)))
        return outcomes

    with counting_peer(UnreadThenNeverAcknowledged) as peer:
        client = RevizerClient(endpoint(peer), TOKEN)
        outcomes = run(lambda: rounds(client, 7))
        connections = list(peer.connections)
    # From the fifth round on (4 s in), the server has answered for 1.5 s.
    assert all(o == "ok" for r in outcomes[4:] for o in r), outcomes
    assert set(peer.answered_ids.values()) == {1}, "a call was processed twice"
    refusing = [c for c in connections[1:] if c.spans and not c.spans[0][2]]
    assert refusing, "no connection refused a call"
    for c in refusing:
        before_answer = sorted((arrived, ended) for arrived, ended, answered in c.spans if not answered)
        overlaps = [(a, b) for a, b in zip(before_answer, before_answer[1:]) if b[0] < a[1]]
        assert not overlaps, f"streams open at once on connection {connections.index(c)}: {overlaps}"
        # Let go once the bound passed without an answer: nothing arrives
        # on it after that, and it ends.
        let_go = c.accepted_at + ACKNOWLEDGMENT_BOUND * SCALE + 0.5
        if not any(answered and arrived <= let_go for arrived, _, answered in c.spans):
            late = [round(arrived - c.accepted_at, 3) for arrived, _, _ in c.spans if arrived > let_go]
            assert not late and (c.ended_at or time.monotonic()) <= let_go, \
                f"connection {connections.index(c)} took calls {late} s after it came, ended at {c.ended_at}"


class NeverAcknowledgedAnswersOne(Counting):
    """No connection acknowledges the client's SETTINGS. Each answers its
    first request and, as the next one arrives, sends GOAWAY(0): it read
    that one (it answered a call), so the client takes the calls above it
    as disowned, not unread."""

    eager_requests = True
    settings_ack_delay = math.inf

    def __init__(self, peer):
        super().__init__(peer)
        self.answered = False
        self.turned = False

    async def on_request(self, conn, request):
        self.peer.arrived[event_id_of(request)] += 1
        if self.turned:
            return
        if self.answered:
            self.turned = True
            await conn.goaway(0)
            return
        self.answered = True
        await self.serve(conn, request)


class UnreadAndUnacknowledgedInTurn(Counting):
    """No connection acknowledges the client's SETTINGS. Every other one
    turns calls away unread (GOAWAY(0) as its first request arrives); the
    others answer every call, the first before anything else, and go away
    50 ms after they came (a GOAWAY naming the last stream they took)."""

    eager_requests = True
    settings_ack_delay = math.inf

    def __init__(self, peer):
        super().__init__(peer)
        self.unread = len(peer.connections) % 2 == 0
        self.turned = False
        self.last = None

    async def on_connection(self, conn):
        if not self.unread:
            conn.spawn(self.age(conn))

    async def age(self, conn):
        await asyncio.sleep(0.05 * SCALE)
        self.turned = True
        await conn.goaway(self.last or 0)

    async def on_request(self, conn, request):
        self.peer.arrived[event_id_of(request)] += 1
        if self.turned:
            return
        if self.unread:
            self.turned = True
            await conn.goaway(0)
            return
        self.last = request.stream_id
        await self.serve(conn, request)


async def back_to_back(client, callers, seconds):
    async def caller(c):
        outcomes, end = [], time.monotonic() + seconds
        while time.monotonic() < end:
            outcomes.append(await outcome_of(client.adjudicate(event("b", event_id=f"evt-{c}-{len(outcomes)}"))))
        return outcomes

    return [o for outcomes in await asyncio.gather(*(caller(c) for c in range(callers))) for o in outcomes]


def test_a_server_that_never_acknowledges_and_answers_one_sees_at_most_three_heads_per_call(monkeypatch):
    """A server that never acknowledges the client's SETTINGS, answers one
    call per connection and disowns the rest with GOAWAY(0): the calls above
    that GOAWAY were read, as the answer shows, not turned away unread, so
    their heads after the transparent resend draw on the resend budget: the
    heads of 64 calls stay within its bound, and each is answered once."""
    monkeypatch.setenv(TIMEOUT, deadline(7000))
    with counting_peer(NeverAcknowledgedAnswersOne) as peer:
        client = RevizerClient(endpoint(peer), TOKEN)
        outcomes = run(lambda: at_once(client, 64))
    heads = sum(peer.arrived.values())
    assert within_budget(heads, 64, 64), f"{heads} heads for 64 calls"
    assert outcomes == ["ok"] * 64, {o for o in outcomes if o != "ok"}
    assert set(peer.answered_ids.values()) == {1}, "a call was processed twice"


def test_an_answer_before_the_acknowledgment_lifts_the_one_call_rule_for_its_connection_alone(monkeypatch):
    """Connections that never acknowledge, every other one turning calls
    away unread and the others answering every call (the first before
    anything else): an answer before the acknowledgment shows that its own
    connection reads, not the next one, so each connection that turns calls
    away after the first reads one head, with callers back to back; and
    the heads stay within the budget's bound."""
    monkeypatch.setenv(TIMEOUT, deadline(7000))
    with counting_peer(UnreadAndUnacknowledgedInTurn) as peer:
        client = RevizerClient(endpoint(peer), TOKEN)
        outcomes = run(lambda: back_to_back(client, 8, 1.5))
        connections = list(peer.connections)
    assert outcomes == ["ok"] * len(outcomes), {o for o in outcomes if o != "ok"}
    turned_away = [c.requests_seen for c in connections[2::2]]
    assert turned_away and max(turned_away) == 1, turned_away
    heads = sum(peer.arrived.values())
    assert within_budget(heads, len(outcomes), len(outcomes)), f"{heads} heads for {len(outcomes)} calls"
