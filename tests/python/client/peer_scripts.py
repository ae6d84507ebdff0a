"""Scripts and helpers shared by the tests against the scripted HTTP/2 peer
(h2_peer.py): a script that counts what reaches the peer and what it
answers, connections that go away before answering anything, calls made
many at once or back to back, and waiting for the peer to get somewhere."""

import asyncio
import collections
import time

from client_support import TOKEN, endpoint, event, run
from h2_peer import H2Peer, Script
from revizer_stubs import pb2
from tavimor_revizer_client import RevizerClient


class Counting(Script):
    """Counts on the peer the requests that reach it and those it answers,
    in all and by event id."""

    def __init__(self, peer):
        super().__init__(peer)
        self.seen = 0

    async def on_request(self, conn, request):
        self.seen += 1
        self.peer.requests += 1
        self.peer.arrived[event_id_of(request)] += 1
        await self.serve(conn, request)

    async def serve(self, conn, request):
        await conn.answer_grpc(request)
        self.peer.answered += 1
        self.peer.answered_ids[event_id_of(request)] += 1


def counting_peer(script):
    peer = H2Peer(script)
    peer.requests = peer.answered = peer.refused = peer.kept = peer.turned_away = 0
    peer.first_seen = set()  # event ids
    peer.arrived = collections.Counter()  # event id -> requests that reached the peer
    peer.answered_ids = collections.Counter()  # event id -> answers given
    return peer


def event_id_of(request):
    return pb2.AdjudicatesRequest.FromString(request.body[5:]).events[0].event_id


async def adjudicate_all(client, count):
    """`count` calls at once; the outcomes in order ("ok" or the error text)."""

    async def one(i):
        try:
            await client.adjudicate(event(f"call-{i}", event_id=f"evt-{i}"))
            return "ok"
        except RuntimeError as error:
            return str(error)

    return await asyncio.gather(*(one(i) for i in range(count)))


async def outcome_of(call):
    """"ok", or the error text of a failed call."""
    try:
        await call
        return "ok"
    except RuntimeError as error:
        return str(error)


def back_to_back(script, seconds, callers=1):
    """`callers` callers, each making calls one after another for `seconds`,
    to a counting peer that runs `script`: the outcomes, the number of
    connections the peer had (a moment later, so that a late one counts)
    and the peer. The peer also notes `elapsed`: the seconds from the first
    call to that count."""

    async def caller(client, c):
        outcomes = []
        end = time.monotonic() + seconds
        i = 0
        while time.monotonic() < end:
            outcomes.append(await outcome_of(client.adjudicate(event(event_id=f"evt-{c}-{i}"))))
            i += 1
        return outcomes

    async def calls(client):
        results = await asyncio.gather(*(caller(client, c) for c in range(callers)))
        return [o for outcomes in results for o in outcomes]

    with counting_peer(script) as peer:
        client = RevizerClient(endpoint(peer), TOKEN)
        started = time.monotonic()
        outcomes = run(lambda: calls(client))
        time.sleep(0.2)
        connections = len(peer.connections)
        peer.elapsed = time.monotonic() - started
    return outcomes, connections, peer


async def wait_until(condition, timeout=10.0):
    """Polls `condition()` on the running loop until it holds or `timeout`
    seconds have passed; whether it held."""
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() >= end:
            return False
        await asyncio.sleep(0.01)
    return True


class GoawayAtOnce(Counting):
    """GOAWAY(0) right after the SETTINGS, before reading anything: the
    requests that come are turned away unread (counted apart, as
    `turned_away`: the client sends them again as if never sent)."""

    async def on_connection(self, conn):
        await conn.goaway(0)

    async def on_request(self, conn, request):
        self.peer.turned_away += 1


class CloseAtOnce(Counting):
    """Closes each connection as soon as the handshake is done, answering
    nothing."""

    async def on_connection(self, conn):
        async def close():
            await conn.handshake_done()
            conn.close()

        conn.spawn(close())

    async def serve(self, conn, request):
        pass
