"""The h2_peer.py server with a record of what reached it and what it did,
whatever the script, for the figures of bench/python/reconnect_peers.py:
when each connection was accepted, first answered and stopped taking
streams, and on which connections each event id arrived. Recorded on the
peer's thread; read once the peer has stopped."""

import collections
import time
from dataclasses import dataclass

from h2_peer import PeerConnection
from real_peers import RecordingPeer
from repro_refused_streams import event_id_of


@dataclass
class ConnectionTrace:
    accepted: float
    answers: int = 0
    first_answer: float | None = None
    gone: float | None = None  # when it stopped taking streams: its GOAWAY, or its end


class TracedConnection(PeerConnection):
    def __init__(self, peer, reader, writer, script):
        super().__init__(peer, reader, writer, script)
        self.index = len(peer.traces)  # the same number as the script's connection_index()
        self.trace = ConnectionTrace(time.monotonic())
        peer.traces.append(self.trace)

    async def _serve(self, request):
        event_id = event_id_of(request)
        self.peer.arrivals[event_id].append(self.index)
        self.peer.received[event_id] += 1
        await super()._serve(request)

    async def answer_grpc(self, request):
        await super().answer_grpc(request)
        if self.closed:
            return
        now = time.monotonic()
        self.trace.answers += 1
        if self.trace.first_answer is None:
            self.trace.first_answer = now
        self.peer.answer_times.append(now)

    async def goaway(self, last_stream_id, *args, **kwargs):
        self.stop_taking()
        await super().goaway(last_stream_id, *args, **kwargs)

    def close(self):
        self.stop_taking()
        super().close()

    def stop_taking(self):
        if self.trace.gone is None:
            self.trace.gone = time.monotonic()


class TracingPeer(RecordingPeer):
    """`processed` (from RecordingPeer) is what the scripts count as taken
    up; `received` counts arrivals by event id as repro_refused_streams.py's
    scripts expect it; `taken` is for the scripts that take a request and
    never answer it."""

    connection_class = TracedConnection

    def __init__(self, script):
        self.traces = []
        self.arrivals = collections.defaultdict(list)  # event id -> the connections it arrived on
        self.received = collections.Counter()
        self.answer_times = []
        self.taken = set()
        super().__init__(script)
