"""The randomized HTTP/2 peer: every connection follows a Plan
(random_plans.py), and the peer records what happened, with
time.monotonic() stamps, for checks of the client's resends and reconnects.

    peer = RandomPeer(plan_for)     # plan_for(i): the plan of connection i (from 0)
    ... calls to f"http://127.0.0.1:{peer.port}" ...
    log = peer.snapshot()           # a PeerLog, copied on the peer's loop
    peer.stop()

or as a child process that serves the plans of a scenario's seed:

    python random_peer.py --seed S

The first line on stdout is the port; once its standard input is closed it
prints its log as one line of JSON (PeerLog.from_json reads it) and ends.

The peer honours its own GOAWAY: it never answers nor processes a stream
above the last stream id it sent. Where the scenario has a reload
(Scenario.reload_ms), it comes that long after connection 0 was accepted:
each open connection whose plan ends_on_reload and that answered nothing
sends GOAWAY(0) then, and every connection accepted later takes the
scenario's `reloaded` plan (its log says `reloaded`). An arrival counts as processed unless the
stream was refused (REFUSED_STREAM: `refused`) or left above a GOAWAY's last
stream id, and notes which read of its connection brought it (requests one
read brought were all sent before the client could see what became of any
of them). A connection fails a call it kept (`failed_at`) when it resets a
processed stream, sends an undecodable head, or resets or closes the
connection while a kept stream is still open (not answered in full, not
reset by the client).
"""

import argparse
import asyncio
import copy
import dataclasses
import json
import struct
import sys
import time
from dataclasses import dataclass, field

import h2.errors
import h2.events
import h2.exceptions
import h2.settings

from h2_peer import H2Peer, PeerConnection, Script, split_settings_acks
from peer_answers import answer_bytes, behaviour_of
from random_plans import MAX_STREAM_ID, draw_scenario
from revizer_stubs import pb2
from stall_watch import StallWatch, watch_loop

HEAD = [(":status", "200"), ("content-type", "application/grpc")]
TRAILERS = [("grpc-status", "0")]
# The client reset the stream or ended the connection under a write.
WRITE_ENDED = (ConnectionError, h2.exceptions.StreamClosedError, h2.exceptions.ProtocolError)


@dataclass
class Arrival:
    connection: int
    stream: int
    time: float
    processed: bool = True
    refused: bool = False  # by REFUSED_STREAM, rather than above a GOAWAY
    disowned_at: float | None = None  # when it was found not processed
    # Which read of its connection brought it (from 1): requests one read
    # brought were all sent before the client could read what the peer
    # did about any of them.
    read: int = 0

    def disown(self, refused=False, at=None):
        if self.processed:
            self.processed, self.refused = False, refused
            self.disowned_at = time.monotonic() if at is None else at


@dataclass
class Answer:
    stream: int
    event_id: str
    head_at: float
    # When the whole answer (head, message, trailers) had gone to the
    # socket; None when it did not (the stream or connection ended first,
    # or it was only a head and trailers on a stream the client had reset).
    done_at: float | None = None


@dataclass
class ConnectionLog:
    index: int
    line: str
    accepted: float = 0.0
    settings_at: float | None = None  # the peer's SETTINGS had gone out
    ack_at: float | None = None  # the acknowledgment of the client's SETTINGS had gone out
    answers: list = field(default_factory=list)
    goaways: list = field(default_factory=list)  # (time, last stream id)
    client_resets: list = field(default_factory=list)  # (time, stream id) the client reset
    # When the client's PINGs came, and its SETTINGS frames after the first
    # that carried no setting (neither an acknowledgment): frames a server
    # answers in turn, which a client may send to learn what the server read
    pings: list = field(default_factory=list)
    empty_settings: list = field(default_factory=list)
    # (time, stream id) of request heads whose request never ended (the
    # client stops sending a stream's body once a GOAWAY disowns it): no
    # arrival, as their event id is in the body, yet the client sent them
    partial_heads: list = field(default_factory=list)
    writes: list = field(default_factory=list)  # when the peer wrote anything (1 ms apart at least)
    server_resets: int = 0  # streams the peer refused or reset
    broken_at: float | None = None  # an undecodable head went out
    failed_at: float | None = None  # it first failed a call it kept
    ended_at: float | None = None
    ending: str | None = None
    reloaded: bool = False  # accepted after the scenario's reload: it took the `reloaded` plan

    def first_answer(self):
        return min((a.head_at for a in self.answers), default=None)


@dataclass
class PeerLog:
    connections: list = field(default_factory=list)
    arrivals: dict = field(default_factory=dict)  # event id -> [Arrival]
    # (time woken, seconds late) of a thread that only sleeps and of a task
    # of the peer's loop that only sleeps (stall_watch.py)
    stalls: list = field(default_factory=list)

    def arrived(self, event_id, connection, stream, read=0):
        arrival = Arrival(connection, stream, time.monotonic(), read=read)
        self.arrivals.setdefault(event_id, []).append(arrival)
        return arrival

    def to_json(self):
        return json.dumps(dataclasses.asdict(self))

    @classmethod
    def from_json(cls, text):
        data = json.loads(text)
        connections = [ConnectionLog(**{**c, "answers": [Answer(**a) for a in c["answers"]],
                                        "goaways": [tuple(g) for g in c["goaways"]],
                                        "client_resets": [tuple(r) for r in c["client_resets"]],
                                        "partial_heads": [tuple(h) for h in c["partial_heads"]]})
                       for c in data["connections"]]
        arrivals = {event_id: [Arrival(**a) for a in them] for event_id, them in data["arrivals"].items()}
        return cls(connections, arrivals, [tuple(s) for s in data["stalls"]])


def event_id_of(request):
    return pb2.AdjudicatesRequest.FromString(request.body[5:]).events[0].event_id


class PlannedScript(Script):
    def __init__(self, peer):
        super().__init__(peer)
        index = len(peer.connections)
        reloaded = peer.reload_at is not None and time.monotonic() >= peer.reload_at
        self.plan = peer.reloaded if reloaded else peer.plan_for(index)
        if index == 0 and peer.reload_ms:
            peer.reload_at = time.monotonic() + peer.reload_ms / 1000
            asyncio.get_running_loop().call_later(peer.reload_ms / 1000, peer.reload)
        if self.plan.ack_ms is not None:
            self.settings_ack_delay = self.plan.ack_ms / 1000
        if self.plan.ping_ms is not None:
            self.ping_ack_delay = self.plan.ping_ms / 1000
        if self.plan.settings_ms:
            self.settings_delay = self.plan.settings_ms / 1000
        if self.plan.streams is not None:
            self.settings = {h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS: self.plan.streams}
        self.log = ConnectionLog(index, self.plan.line(), reloaded=reloaded)
        peer.log.connections.append(self.log)
        peer.scripts.append(self)
        self.conn = None
        self.seen = 0
        self.arrivals = {}  # stream -> (Arrival, Request)
        self.committed = set()  # streams to be answered, at once or late
        self.scheduled = set()  # streams with an answer task
        self.answered = set()  # streams whose whole answer went out
        self.answering = set()  # tasks of answers not out yet
        self.last = None  # the last GOAWAY's last stream id once sent
        self.mode = "answer"  # what requests get once the turn is made
        self.lowering = False  # a second GOAWAY is due: kept requests are not committed yet
        self.turn_due = False  # the request that makes the turn came; the turn comes later
        self.answers_due = 0  # answers scheduled that have not begun
        self.turned = False

    async def on_connection(self, conn):
        self.conn = conn
        self.log.settings_at = time.monotonic()
        if self.plan.turn_on_requests:
            self.mode = "hold"  # until the request that makes the turn
        elif self.plan.turn_on_resets:
            self.mode = "hold"

            async def on_resets():
                while len(conn.client_resets) < self.plan.turn_on_resets:
                    await asyncio.sleep(0.005)
                await self.turn(conn, None)
            conn.spawn(on_resets())
        elif self.plan.at_once:
            await self.turn(conn, None)
        elif self.plan.age_ms:
            async def age():
                await asyncio.sleep(self.plan.age_ms / 1000)
                await self.turn(conn, None)
            conn.spawn(age())

    async def on_request(self, conn, request):
        stream = request.stream_id
        arrival = self.peer.log.arrived(event_id_of(request), self.log.index, stream, request.read)
        self.arrivals[stream] = (arrival, request)
        if stream > self.limit():
            arrival.disown(at=arrival.time)  # above the last GOAWAY as it came: never kept
            return
        self.seen += 1
        if self.plan.turn_on_requests:
            await self.by_mode(conn, stream)
            if self.seen == self.plan.turn_on_requests:
                await self.turn_later(conn, None)
        elif self.plan.turn_on_resets:
            await self.by_mode(conn, stream)
        elif self.plan.answers is None or self.seen <= self.plan.answers:
            self.answer_soon(conn, stream)
        elif self.seen == self.plan.answers + 1 and not self.plan.at_once:
            await self.turn_later(conn, stream)
        else:
            await self.by_mode(conn, stream)

    # --- the turn ----------------------------------------------------------

    async def turn_later(self, conn, stream):
        """The turn, as the request that makes it arrives, or later by the
        plan (`turn_ms`, or with the last answer): the requests meanwhile
        wait, unprocessed."""
        plan = self.plan
        if not plan.turn_ms and not plan.turn_with_answer:
            await self.turn(conn, stream)
            return
        self.turn_due, self.mode = True, "hold"
        if plan.turn_with_answer:
            if not self.answers_due:
                await self.turn(conn, None)  # its answers are out already
            return

        async def later():
            await asyncio.sleep(plan.turn_ms / 1000)
            await self.turn(conn, None)
        conn.spawn(later())

    async def turn(self, conn, stream):
        if self.turned:
            return
        self.turned, self.turn_due = True, False
        plan = self.plan
        if plan.turn == "goaway":
            await self.go_away(conn)
            return
        self.mode = {"refuse": "refuse", "rst": "rst", "undecodable": "undecodable"}.get(plan.turn, "hold")
        if plan.turn in ("reset", "close"):
            self.end_later(conn, plan.turn, plan.hold_ms)
        if stream is not None:
            await self.by_mode(conn, stream)
        if plan.turn in ("refuse", "rst") and not plan.every:
            self.mode = "answer"

    def limit(self):
        """The highest stream the connection may still process."""
        return MAX_STREAM_ID if self.last is None else self.last

    def last_stream(self, last):
        """The last stream id a GOAWAY gives for the plan's `last`. The
        streams committed to an answer (the first `answers`, and those whose
        answer has begun) stay the server's whatever its plan: it never
        leaves one out. Others are counted among those the last GOAWAY kept.
        A stream id ("9") keeps that stream and those below it."""
        if last == "max":
            return MAX_STREAM_ID
        floor = max(self.committed, default=0)
        if last.isdigit():
            return max(floor, int(last))
        others = [s for s in self.arrivals if s not in self.committed and s <= self.limit()]
        if last == "first" and others:
            return max(floor, min(others))
        if last == "highest":
            return max(floor, max(others, default=0))
        return floor

    async def send_goaway(self, conn, last):
        self.last = last
        await conn.goaway(last)
        for stream, (arrival, _) in self.arrivals.items():
            if stream > last:
                arrival.disown()

    async def go_away(self, conn):
        plan = self.plan
        await self.send_goaway(conn, self.last_stream(plan.last))
        if plan.second is None:
            await self.keep(conn)
            return
        # Kept requests wait for the second GOAWAY; those to answer are
        # answered in their time unless it left them out first.
        self.lowering = True
        self.mode = "answer" if plan.after == "answer" else "hold"
        if plan.after == "answer":
            for stream in self.kept_uncommitted():
                if stream not in self.scheduled:
                    self.answer_soon(conn, stream)

        async def lower():
            await asyncio.sleep(plan.second_ms / 1000)
            self.lowering = False
            await self.send_goaway(conn, min(self.last, self.last_stream(plan.second)))
            await self.keep(conn)
        conn.spawn(lower())

    async def reload(self):
        """The scenario's reload: GOAWAY(0) (no lower than the streams
        committed to an answer), lowering what the connection kept, and it
        closes once those answers are out."""
        conn = self.conn
        if conn is None or conn.closed or self.log.answers:
            return
        self.turned, self.turn_due, self.mode = True, False, "hold"
        await self.send_goaway(conn, min(self.limit(), self.last_stream("0")))
        conn.spawn(self.close_when_done(conn, list(self.answering)))

    def kept_uncommitted(self):
        return [s for s in self.arrivals if s not in self.committed and s <= self.limit()]

    async def keep(self, conn):
        """What the requests kept by the last GOAWAY get, beyond those
        committed to an answer."""
        plan = self.plan
        kept = [s for s in self.kept_uncommitted() if self.arrivals[s][0].processed]
        self.mode = {"answer": "answer", "refuse": "refuse"}.get(plan.after, "hold")
        if plan.after == "answer":
            # Those answered in their time already have a task.
            tasks = list(self.answering) + [self.answer_soon(conn, s) for s in kept if s not in self.scheduled]
            conn.spawn(self.close_when_done(conn, tasks))
        elif plan.after == "refuse" and plan.hold_ms:
            # Holds what it claimed, and what comes, until it refuses all.
            self.mode = "hold"

            async def refuse_later():
                await asyncio.sleep(plan.hold_ms / 1000)
                self.mode = "refuse"
                await self.refuse_all(conn, [s for s in self.kept_uncommitted() if self.arrivals[s][0].processed])
                if plan.close_refused:
                    await self.close_when_done(conn, list(self.answering))
            conn.spawn(refuse_later())
        elif plan.after == "refuse":
            await self.refuse_all(conn, kept)
            if plan.close_refused:
                conn.spawn(self.close_when_done(conn, list(self.answering)))
        elif plan.after in ("reset", "close"):
            self.end_later(conn, plan.after, plan.hold_ms)

    async def by_mode(self, conn, stream):
        if self.mode == "answer":
            self.answer_soon(conn, stream)
        elif self.mode in ("refuse", "rst"):
            await self.reset_stream(conn, stream, self.mode)
        elif self.mode == "undecodable":
            # Stamped before it goes: what the peer writes later is not read.
            sent_at = time.monotonic()
            if await conn.send_undecodable_head(stream) and self.log.broken_at is None:
                self.log.broken_at = sent_at
                self.failed(sent_at)

    # --- what streams and the connection get -------------------------------

    def failed(self, at=None):
        if self.log.failed_at is None:
            self.log.failed_at = time.monotonic() if at is None else at

    def kept_open(self, conn):
        """Kept streams still open: processed, neither answered in full nor
        reset by the client."""
        reset = {stream for _, stream in conn.client_resets}
        return [s for s, (arrival, _) in self.arrivals.items()
                if arrival.processed and s <= self.limit() and s not in self.answered
                and s not in reset]

    def answer_soon(self, conn, stream):
        """An answer at once goes out before anything the next request
        brings (the turn); a late one after its time. While a second GOAWAY
        is due, the stream is committed only once its answer begins."""
        self.scheduled.add(stream)
        if not self.lowering:
            self.committed.add(stream)
        self.answers_due += 1
        task = conn.spawn(self.answer(conn, stream), eager=not self.plan.late_ms)
        if not task.done():
            self.answering.add(task)
            task.add_done_callback(self.answering.discard)
        return task

    async def answer(self, conn, stream):
        if self.plan.late_ms:
            await asyncio.sleep(self.plan.late_ms / 1000)
        self.answers_due -= 1
        if self.turn_due and self.plan.turn_with_answer and not self.answers_due:
            await self.turn(conn, None)  # with the last answer due
        if conn.closed or stream > self.limit():
            return
        self.committed.add(stream)
        arrival, request = self.arrivals[stream]
        event_id = event_id_of(request)
        try:
            conn.h2.send_headers(stream, HEAD)
        except (h2.exceptions.StreamClosedError, h2.exceptions.ProtocolError):
            # The client has reset the stream (its deadline): the late answer
            # goes out all the same, a head and trailers past h2's states.
            if conn.send_encoded_headers(stream, HEAD):
                self.log.answers.append(Answer(stream, event_id, time.monotonic()))
            conn.send_encoded_headers(stream, TRAILERS, end_stream=True)
            await conn.drain()
            return
        if not conn.write(conn.h2.data_to_send()):
            return
        record = Answer(stream, event_id, time.monotonic())
        self.log.answers.append(record)
        message = pb2.AdjudicatesRequest.FromString(request.body[5:])
        body = answer_bytes(message, behaviour_of(message))
        try:
            if not await conn.send_data(stream, b"\x00" + struct.pack(">I", len(body)) + body):
                return
            await conn.send_headers(stream, TRAILERS, end_stream=True)
        except WRITE_ENDED:
            return
        if not conn.closed:
            self.answered.add(stream)
            if conn.writer.transport.get_write_buffer_size() == 0:
                record.done_at = time.monotonic()

    async def reset_stream(self, conn, stream, kind):
        code = h2.errors.ErrorCodes.REFUSED_STREAM if kind == "refuse" else h2.errors.ErrorCodes.INTERNAL_ERROR
        try:
            await conn.reset_stream(stream, code)
        except WRITE_ENDED:
            return
        self.log.server_resets += 1
        arrival = self.arrivals[stream][0]
        if kind == "refuse":
            arrival.disown(refused=True)
        elif arrival.processed:
            self.failed()

    async def refuse_all(self, conn, streams):
        """REFUSED_STREAM on each of `streams` in one write, as a server
        refuses what it holds when it decides to."""
        refused = []
        for stream in streams:
            try:
                conn.h2.reset_stream(stream, error_code=h2.errors.ErrorCodes.REFUSED_STREAM)
            except WRITE_ENDED:
                continue
            refused.append(stream)
        await conn.drain()
        self.log.server_resets += len(refused)
        for stream in refused:
            self.arrivals[stream][0].disown(refused=True)

    def end_later(self, conn, how, hold_ms):
        async def end():
            await asyncio.sleep(hold_ms / 1000)
            if self.kept_open(conn):
                self.failed()
            if how == "reset":
                conn.reset()
            else:
                conn.close()
        conn.spawn(end())

    async def close_when_done(self, conn, tasks):
        await asyncio.gather(*tasks, return_exceptions=True)
        await conn.close_gracefully()


class LoggedConnection(PeerConnection):
    """Stamps when the acknowledgment of the client's SETTINGS went out
    (whole frames go through write), and every write: the client has
    something to read then, so the idle check measures no window there.
    Numbers its reads, and gives each request the number of the read that
    ended it."""

    acked_at = None

    def __init__(self, *args):
        super().__init__(*args)
        self.writes = []
        self.empty_settings = []
        self.heads = {}  # stream id -> when its request head came
        self.reads = 0
        receive = self.h2.receive_data

        def counted(data):
            self.reads += 1
            return receive(data)
        self.h2.receive_data = counted

    def _on_event(self, event):
        # The first SETTINGS is the client's preface; h2 reports every later
        # one too, with what it changed.
        if (isinstance(event, h2.events.RemoteSettingsChanged) and self._client_settings.is_set()
                and not event.changed_settings):
            self.empty_settings.append(time.monotonic())
        elif isinstance(event, h2.events.RequestReceived):
            self.heads[event.stream_id] = time.monotonic()
        super()._on_event(event)

    def _request_ended(self, stream_id):
        request = self.requests.get(stream_id)
        if request is not None:
            request.read = self.reads
        super()._request_ended(stream_id)

    def write(self, data):
        written = super().write(data)
        if written:
            now = time.monotonic()
            if not self.writes or now - self.writes[-1] >= 0.001:
                self.writes.append(now)
            if self.acked_at is None and split_settings_acks(data)[1]:
                self.acked_at = now
        return written

    async def close_gracefully(self, bound=2.0):
        self.writes.append(time.monotonic())  # its FIN, the client reads it
        await super().close_gracefully(bound)


class RandomPeer(H2Peer):
    connection_class = LoggedConnection

    def __init__(self, plan_for, reload_ms=0, reloaded=None):
        self.plan_for = plan_for
        self.reload_ms, self.reloaded = reload_ms, reloaded
        self.reload_at = None  # set as connection 0 is accepted, where there is a reload
        self.scripts = []
        self.log = PeerLog()
        self.watch = StallWatch()
        super().__init__(PlannedScript)
        # The loop serving every connection is late too when one step has
        # many to serve: a GOAWAY decided on a request goes out that late.
        self.loop_stalls = []
        self.loop_watch = self.call(lambda: asyncio.get_running_loop().create_task(watch_loop(self.loop_stalls)))

    def stop(self):
        self.watch.stop()
        if self._loop.is_running():
            self.call(self.loop_watch.cancel)
        super().stop()

    def reload(self):
        """Every connection open whose plan ends on the reload, and that
        answered nothing, goes away at this moment."""
        for script in self.scripts:
            if script.plan.ends_on_reload and script.conn is not None:
                script.conn.spawn(script.reload(), eager=True)

    def snapshot(self):
        """A copy of the log so far, with each connection's accept time,
        GOAWAYs and ending filled in."""
        def copy_log():
            log = copy.deepcopy(self.log)
            for conn, record in zip(self.connections, log.connections):
                record.accepted = conn.accepted_at
                record.ack_at = conn.acked_at
                record.goaways = list(conn.goaways)
                record.client_resets = list(conn.client_resets)
                record.pings = [t for t, _ in conn.pings]
                record.empty_settings = list(conn.empty_settings)
                record.partial_heads = sorted((t, stream) for stream, t in conn.heads.items()
                                              if stream not in conn.script.arrivals)
                record.writes = list(conn.writes)
                record.ended_at, record.ending = conn.ended_at, conn.ending
            log.stalls = sorted(self.watch.stalls + self.loop_stalls)
            return log
        return self.call(copy_log)


def main():
    parser = argparse.ArgumentParser(description="The randomized HTTP/2 peer, serving the plans of a scenario's seed.")
    parser.add_argument("--seed", type=int, required=True)
    args = parser.parse_args()
    scenario = draw_scenario(args.seed)
    peer = RandomPeer(scenario.plan_for, scenario.reload_ms, scenario.reloaded)
    try:
        print(peer.port, flush=True)
        sys.stdin.read()  # until the parent closes it (or ends)
        print(peer.snapshot().to_json(), flush=True)
    finally:
        peer.stop()


if __name__ == "__main__":
    main()
