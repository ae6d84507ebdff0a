"""Servers that work but go away slowly, as scripts for h2_peer.py
(bench/python/slow_drains.py runs them): GOAWAYs that come before the
answers, or lower the last stream id a moment later, connections that keep
calls and stay silent, and SETTINGS acknowledged late or never. Requests
above a GOAWAY's last stream id are never processed; every request a script
takes up goes into the peer's `processed` record as it arrives."""

import asyncio
import math
import time

import h2.exceptions

from h2_peer import Script
from real_peers import answer, connection_index, go_away
from reconnect_peer_scripts import Answering, KeepNeverAnswer, take
from repro_refused_streams import event_id_of
from traced_peer import TracedConnection, TracingPeer

ALL_STREAMS = 2**31 - 1  # a GOAWAY that disowns no stream: the server is draining


async def answer_late(conn, request, arrived, seconds):
    """Processes the request now and answers it `seconds` after it
    `arrived`; the answer finds the stream gone when the client gave up."""
    conn.peer.processed[event_id_of(request)] += 1
    await asyncio.sleep(max(0.0, arrived + seconds - time.monotonic()))
    try:
        await conn.answer_grpc(request)
    except h2.exceptions.ProtocolError:
        pass


class KeptUpTo(Script):
    """The connection takes the requests that come until the `keep`-th
    (counted as they arrive), announces it with GOAWAYs from `goaways()`,
    and answers each `answer_seconds` after it arrived; it closes once the
    kept streams are done. Requests above the last stream id are never
    processed."""

    keep = 6
    answer_seconds = 1.2

    def __init__(self, peer):
        super().__init__(peer)
        self.arrived = 0
        self.last = None  # the highest stream kept, once the `keep`-th came

    async def on_request(self, conn, request):
        arrived = time.monotonic()
        if self.last is not None and request.stream_id > self.last:
            return  # never processed
        self.arrived += 1
        if self.last is None and self.arrived == self.keep:
            self.last = request.stream_id
            conn.spawn(self.goaways(conn))
        await answer_late(conn, request, arrived, self.answer_seconds)

    async def goaways(self, conn):
        await go_away(conn, self.last)


class GoawayBeforeAnswers(KeptUpTo):
    """GOAWAY naming the 6th request's stream as it arrives, the answers of
    the 6 kept 1.2 s after each arrived."""


class LoweringGoaways(KeptUpTo):
    """GOAWAY(2^31-1) at the 3rd request, then `lower_after` seconds later a
    second one lowering the last stream id to the 3rd's (the highest taken):
    requests that came in between were never processed. The kept ones are
    answered 0.8 s after they arrived."""

    keep = 3
    answer_seconds = 0.8
    lower_after = 0.1

    async def goaways(self, conn):
        await conn.goaway(ALL_STREAMS)
        await asyncio.sleep(self.lower_after)
        await go_away(conn, self.last)


class GoawayNeverAnswer(Script):
    """GOAWAY(2^31-1) as the first request arrives: it and any request still
    crossing it are kept and never answered; the connection stays open."""

    def __init__(self, peer):
        super().__init__(peer)
        self.draining = False

    async def on_request(self, conn, request):
        take(conn, request)
        if not self.draining:
            self.draining = True
            await conn.goaway(ALL_STREAMS)


class KeptSilentThenReset(KeepNeverAnswer):
    """Connection 1 keeps its first request (a GOAWAY naming it) and stays
    silent and open for good; every later connection is reset (TCP RST) as
    it is accepted, before the server's SETTINGS."""

    def __init__(self, peer):
        super().__init__(peer)
        self.reset_at_accept = connection_index(peer) > 0

    async def after_goaway(self, conn):
        pass  # open for good: the kept call is never answered nor failed


class ResettingConnection(TracedConnection):
    async def run(self):
        if getattr(self.script, "reset_at_accept", False):
            self.reset()
            return
        await super().run()


class ResettingPeer(TracingPeer):
    """The traced peer, whose scripts may reset a connection as it is
    accepted (`reset_at_accept`)."""

    connection_class = ResettingConnection


class NeverAcknowledges(Answering):
    """Answers every request; never acknowledges the client's SETTINGS."""

    settings_ack_delay = math.inf


class LateAcknowledgment(Answering):
    settings_ack_delay = 1.0


class AcknowledgedOnlyFirst(Script):
    """Connection 1 acknowledges the client's SETTINGS, answers one call and
    goes away (GOAWAY naming that call's stream, closed once it is
    answered). Every later connection never acknowledges and answers every
    call."""

    def __init__(self, peer):
        super().__init__(peer)
        self.first = connection_index(peer) == 0
        self.settings_ack_delay = None if self.first else math.inf
        self.last = None

    async def on_request(self, conn, request):
        if self.first:
            if self.last is not None:
                return  # above the GOAWAY: never processed
            self.last = request.stream_id
            conn.spawn(go_away(conn, self.last))
        await answer(conn, request)
