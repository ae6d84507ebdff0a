"""Servers that end connections without answering, as scripts for h2_peer.py
(bench/python/reconnect_peers.py runs them). Each request a script takes
up goes into the peer's `processed` record; requests above a GOAWAY's last
stream id, and refused ones, are never processed."""

import asyncio
import struct

from real_peers import RollingDrain, answer, close_when_done, connection_index
from repro_refused_streams import GoawayAtOnce, event_id_of  # noqa: F401 - GoawayAtOnce is one of these scripts
from h2_peer import Script

DATA = 0x0


def take(conn, request):
    """The server takes the request up (it is processed) and will never
    answer it."""
    event_id = event_id_of(request)
    conn.peer.processed[event_id] += 1
    conn.peer.taken.add(event_id)


async def write_frame(conn, kind, flags, stream_id, payload):
    """A frame written past h2's state: one it would refuse to make."""
    conn.flush()
    if not conn.closed:
        conn.writer.write(struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) +
                          struct.pack(">I", stream_id) + payload)
    await conn.drain()


class Answering(Script):
    """Answers every request that comes (processed)."""

    async def on_request(self, conn, request):
        await answer(conn, request)


class FirstRequestKept(Script):
    """The connection's first request to come is kept: the GOAWAY that
    follows it at once names its stream as the last one. Requests up to it
    go to `kept`, those above it are never processed. The connection closes
    once the kept streams are done (the client may end them)."""

    def __init__(self, peer):
        super().__init__(peer)
        self.last = None

    async def on_request(self, conn, request):
        if self.last is None:
            self.last = request.stream_id
            await conn.goaway(self.last)
            await self.after_goaway(conn)
        if request.stream_id <= self.last:
            await self.kept(conn, request)

    async def after_goaway(self, conn):
        conn.spawn(close_when_done(conn, self.last))

    async def kept(self, conn, request):
        take(conn, request)


class TakeThenReset(FirstRequestKept):
    """Takes the first request, holds it `hold` seconds, then resets the
    TCP connection. The first `bad` connections do so (None: all of them);
    later ones answer every request."""

    bad = None
    hold = 0.01

    def __init__(self, peer):
        super().__init__(peer)
        self.good = self.bad is not None and connection_index(peer) >= self.bad

    async def on_request(self, conn, request):
        if self.good:
            await answer(conn, request)
        else:
            await super().on_request(conn, request)

    async def after_goaway(self, conn):
        conn.spawn(self.reset_later(conn))

    async def reset_later(self, conn):
        await asyncio.sleep(self.hold)
        conn.reset()


class TakeHoldReset(TakeThenReset):
    bad = 2
    hold = 0.5


class TakeThenResetLateSettings(TakeThenReset):
    settings_delay = 0.02


class KeepThenRefuse(FirstRequestKept):
    """Keeps the first request by its GOAWAY, then refuses it (REFUSED_STREAM)."""

    async def kept(self, conn, request):
        await conn.refuse(request.stream_id)


class KeepNeverAnswer(FirstRequestKept):
    """Keeps the first request by its GOAWAY and never answers it."""


class BadHead(Script):
    """Answers every request with a HEADERS frame whose header block cannot
    be decoded (HPACK)."""

    async def on_request(self, conn, request):
        take(conn, request)
        await conn.send_undecodable_head(request.stream_id)


class TwoDrainingOfThree(RollingDrain):
    """A rolling restart behind a balancer: connections 1, 4, 7, ... answer
    20 calls and drain; the two between go away unanswered."""

    serve_calls = 20
    period = 3


class TwoDrainingOfThreeCrossing(TwoDrainingOfThree):
    crossing = True


class CloseAtOnce(Answering):
    """Closes the connection as soon as the handshake is done (the client's
    SETTINGS read and acknowledged)."""

    async def on_connection(self, conn):
        async def close():
            await conn.handshake_done()
            conn.close()

        conn.spawn(close())


class GarbageFrame(Answering):
    """A DATA frame on stream 0 as soon as the handshake is done: a
    connection error (PROTOCOL_ERROR) for the client."""

    async def on_connection(self, conn):
        async def garbage():
            await conn.handshake_done()
            await write_frame(conn, DATA, 0, 0, b"junk")

        conn.spawn(garbage())

