"""An HTTP/2 server on a loopback port built on the h2 library (PyPI), for
peers that behave as real deployments do and that no gRPC server can be made
to imitate: a proxy's HTML error page, a server that sends GOAWAY or refuses
streams on its own schedule, a peer that stops reading or grants no window,
one that drops a connection with a TCP reset.

It runs an asyncio loop on a thread of its own. What it does with each
request is up to a script, one per connection:

    class Pages(Script):
        async def on_request(self, conn, request):
            await conn.send_page(request.stream_id, 503, "text/html", b"<html>...")

    with H2Peer(Pages) as peer:
        ... connect to f"http://127.0.0.1:{peer.port}" ...

A request is handed to the script once its stream has ended (the whole
gRPC request is in `request.body`). `conn.answer_grpc(request)` answers with
the test servers' default Adjudicates answer (peer_answers.py). Each
connection keeps, on the monotonic clock, when it was accepted, the GOAWAYs
it sent, and when and how it ended.
"""

import asyncio
import math
import socket
import struct
import threading
import time
from dataclasses import dataclass, field

import h2.config
import h2.connection
import h2.errors
import h2.events
import h2.exceptions
import h2.settings
import hyperframe.frame

from peer_answers import answer_bytes, behaviour_of
from revizer_stubs import pb2


SETTINGS, PING = 0x4, 0x6


def split_acks(data, frame_type=SETTINGS):
    """Splits what h2 sends (whole frames) into the acknowledgments of
    `frame_type` (SETTINGS or PING) and the rest."""
    rest, acks, at = bytearray(), bytearray(), 0
    while at + 9 <= len(data):
        end = at + 9 + int.from_bytes(data[at:at + 3], "big")
        is_ack = data[at + 3] == frame_type and data[at + 4] & 0x1
        (acks if is_ack else rest).extend(data[at:end])
        at = end
    rest.extend(data[at:])
    return bytes(rest), bytes(acks)


def split_settings_acks(data):
    return split_acks(data, SETTINGS)


@dataclass
class Request:
    stream_id: int
    headers: dict  # name -> value (str), the last of each name
    body: bytes = b""


class Script:
    """One connection's behaviour; the default answers every request with the
    default gRPC answer. `settings` go into the server's first SETTINGS,
    which goes out `settings_delay` seconds after the connection came. The
    acknowledgment of the client's SETTINGS goes out `settings_ack_delay`
    seconds after h2 made it (None: with it; math.inf: never), as a server
    that is slow to read, or that never acknowledges, sends it; the answers
    to the client's PINGs likewise, `ping_ack_delay`. With `eager_requests`
    the script takes up each request as the read that completed it is
    handled, before what that read calls for goes out (the answer to a
    PING behind it among them): a server that decides on a request as it
    arrives. Without `grants_window` the request bytes it reads are never
    given back as flow-control window (no WINDOW_UPDATE)."""

    settings: dict = {}
    settings_delay: float = 0.0
    settings_ack_delay: float | None = None
    ping_ack_delay: float | None = None
    eager_requests: bool = False
    grants_window: bool = True

    def __init__(self, peer):
        self.peer = peer

    async def on_connection(self, conn):
        pass

    async def on_request(self, conn, request):
        await conn.answer_grpc(request)


class PeerConnection:
    def __init__(self, peer, reader, writer, script):
        self.peer = peer
        self.reader = reader
        self.writer = writer
        self.script = script
        config = h2.config.H2Configuration(client_side=False, header_encoding="utf-8")
        self.h2 = h2.connection.H2Connection(config=config)
        self.requests = {}  # stream id -> Request, until the request has ended
        self.reading = True
        self.closed = False
        self.write_ended = False  # our side's FIN went (close_gracefully)
        self.requests_seen = 0
        # On the monotonic clock: when the connection was accepted and when
        # it ended, and how ("reset", "closed" by the peer, "client closed",
        # "lost", "protocol error"); the GOAWAYs sent, as (time, last stream
        # id); the streams the client reset, as (time, stream id).
        self.accepted_at = time.monotonic()
        self.ended_at = None
        self.ending = None
        self.goaways = []
        self.client_resets = []
        self.pings = []  # the client's PINGs, as (time, requests seen by then)
        # The client's frames that ask an answer in turn (PINGs, SETTINGS
        # after its first), as (time, requests seen by then): h2 answers
        # each as it reads it, before the script takes up the requests.
        self.probes = []
        self.settings_acknowledged_late = False  # a delayed acknowledgment of its SETTINGS went out
        self._resume_reading = asyncio.Event()
        self._resume_reading.set()
        self._window_opened = asyncio.Event()
        self._client_settings = asyncio.Event()
        self._tasks = set()

    # --- what scripts call -------------------------------------------------

    def flush(self):
        data = self.h2.data_to_send()
        for frame_type, delay in ((SETTINGS, self.script.settings_ack_delay), (PING, self.script.ping_ack_delay)):
            if data and delay is not None:
                data, acks = split_acks(data, frame_type)
                if acks and delay != math.inf:
                    self.spawn(self._acknowledge_later(acks, delay, frame_type))
        if data:
            self.write(data)

    async def _acknowledge_later(self, acks, delay, frame_type):
        await asyncio.sleep(delay)
        if self.write(acks) and frame_type == SETTINGS:
            self.settings_acknowledged_late = True

    def write(self, data):
        """Writes `data` unless the connection has ended on either side, or
        our side has (a lost connection's transport would only count and log
        the writes; one whose FIN went raises).
        Whether it was written."""
        if self.closed or self.write_ended or self.writer.transport.is_closing():
            return False
        self.writer.write(data)
        return True

    async def drain(self):
        self.flush()
        try:
            await self.writer.drain()
        except ConnectionError:
            self.closed = True

    async def send_headers(self, stream_id, headers, end_stream=False):
        self.h2.send_headers(stream_id, headers, end_stream=end_stream)
        await self.drain()

    async def send_data(self, stream_id, data, end_stream=False):
        """Sends `data` as the flow-control windows allow; gives up quietly
        when the stream or the connection ends first. True when all of it
        went out."""
        view = memoryview(data)
        while view:
            try:
                window = min(self.h2.local_flow_control_window(stream_id), self.h2.max_outbound_frame_size)
            except (h2.exceptions.StreamClosedError, h2.exceptions.ProtocolError, KeyError):
                return False
            if window <= 0:
                self._window_opened.clear()
                await self._window_opened.wait()
                if self.closed:
                    return False
                continue
            chunk, view = view[:window], view[window:]
            try:
                self.h2.send_data(stream_id, bytes(chunk), end_stream=end_stream and not view)
            except (h2.exceptions.StreamClosedError, h2.exceptions.ProtocolError):
                return False
            await self.drain()
        if end_stream and not data:
            self.h2.end_stream(stream_id)
            await self.drain()
        return not self.closed

    async def answer_grpc(self, request):
        """The test servers' default answer to an Adjudicates request."""
        message = pb2.AdjudicatesRequest.FromString(request.body[5:])
        answer = answer_bytes(message, behaviour_of(message))
        await self.send_headers(request.stream_id, [(":status", "200"), ("content-type", "application/grpc")])
        await self.send_data(request.stream_id, b"\x00" + struct.pack(">I", len(answer)) + answer)
        await self.send_headers(request.stream_id, [("grpc-status", "0")], end_stream=True)

    async def send_page(self, stream_id, status, content_type, body):
        """An answer as a proxy or load balancer gives it: a status, a type
        and a page (no gRPC framing, no trailers). True when all of it went
        out."""
        headers = [(":status", str(status))]
        if content_type is not None:
            headers.append(("content-type", content_type))
        await self.send_headers(stream_id, headers, end_stream=not body)
        if body:
            return await self.send_data(stream_id, body, end_stream=True)
        return not self.closed

    async def goaway(self, last_stream_id, error_code=h2.errors.ErrorCodes.NO_ERROR):
        """Tells the client to open no more streams: those above
        `last_stream_id` were not processed; those up to it can still be
        answered, as a server that shuts down gracefully does. (h2 sends no
        frame after a GOAWAY of its own, so the frame is written past it.)
        `close()` ends the connection once they are answered."""
        self.flush()
        if self.write(struct.pack(">I", 8)[1:] + bytes([0x7, 0]) +
                      struct.pack(">III", 0, last_stream_id & 0x7FFFFFFF, int(error_code))):
            self.goaways.append((time.monotonic(), last_stream_id))
        await self.drain()

    async def send_undecodable_head(self, stream_id):
        """A HEADERS frame whose header block no decoder can take (an index
        beyond both HPACK tables): a connection error for the client.
        Whether it was written."""
        written = self.write_headers_frame(stream_id, b"\xff\xff\xff\x7f")
        await self.drain()
        return written

    async def handshake_done(self):
        """Waits until the client's SETTINGS have been read and acknowledged:
        the client takes the connection as made from then on."""
        await self._client_settings.wait()
        await self.drain()

    async def refuse(self, stream_id):
        await self.reset_stream(stream_id, h2.errors.ErrorCodes.REFUSED_STREAM)

    async def reset_stream(self, stream_id, error_code):
        self.h2.reset_stream(stream_id, error_code=error_code)
        await self.drain()

    def write_headers_frame(self, stream_id, block, end_stream=False):
        """Writes a HEADERS frame with header block `block` as it is, past
        h2's stream states (for a stream the client has reset, say)."""
        self.flush()
        flags = ["END_HEADERS"] + (["END_STREAM"] if end_stream else [])
        return self.write(hyperframe.frame.HeadersFrame(stream_id, data=block, flags=flags).serialize())

    def send_encoded_headers(self, stream_id, headers, end_stream=False):
        """`headers` on any stream, encoded by the connection's own HPACK
        encoder so that the client's decoder stays in step. Whether it was
        written."""
        return self.write_headers_frame(stream_id, self.h2.encoder.encode(headers), end_stream)

    async def ping(self):
        self.h2.ping(b"peer-png")
        await self.drain()

    def pause_reading(self):
        """Stops reading the socket: the client's writes fill the TCP window."""
        self._resume_reading.clear()

    def resume_reading(self):
        self._resume_reading.set()

    def spawn(self, coroutine, eager=False):
        """Runs `coroutine` as a task of the connection (cancelled when it
        ends); `eager`: up to its first wait before spawn returns."""
        task = asyncio.get_running_loop().create_task(coroutine, eager_start=eager)
        self._tasks.add(task)
        task.add_done_callback(self._tasks.discard)
        return task

    def close(self):
        self._ended("closed")
        self.closed = True
        self._window_opened.set()
        self._resume_reading.set()  # a paused loop wakes and ends
        self.writer.close()

    async def close_gracefully(self, bound=2.0):
        """Closes as a server that lingers does: its side first (a FIN once
        all it wrote has gone), then it reads on until the client closes or
        `bound` seconds pass. A plain close with the client's late bytes
        unread makes the kernel reset the connection and drop what was still
        to go, a GOAWAY among it."""
        self.flush()
        if not self.closed and not self.writer.transport.is_closing() and self.writer.can_write_eof():
            try:
                self.write_ended = True  # what the lingering reads bring (a PING's ack) stays unwritten
                self.writer.write_eof()
            except OSError:  # the client has gone already (ENOTCONN): nothing to linger for
                self.close()
                return
            end = time.monotonic() + bound
            while not self.closed and time.monotonic() < end:
                await asyncio.sleep(0.01)
        self.close()

    def reset(self):
        """Ends the connection abortively, as a crashed server or a middlebox
        that dropped the connection's state does: SO_LINGER 0 makes the
        close send a TCP RST instead of a FIN, and nothing still buffered
        goes out."""
        sock = self.writer.get_extra_info("socket")
        if sock is not None and not self.closed:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self._ended("reset")
        self.writer.transport.abort()
        self.close()

    def _ended(self, how):
        if self.ended_at is None:
            self.ended_at, self.ending = time.monotonic(), how

    # --- the connection's loop ---------------------------------------------

    async def run(self):
        if self.script.settings_delay:
            await asyncio.sleep(self.script.settings_delay)
        self.h2.initiate_connection()
        if self.script.settings:
            self.h2.update_settings(dict(self.script.settings))
        await self.drain()
        await self.script.on_connection(self)
        try:
            while not self.closed:
                await self._resume_reading.wait()
                data = await self.reader.read(65536)
                # A pause that came while the read waited holds what it brought.
                await self._resume_reading.wait()
                if not data:
                    self._ended("client closed")
                    break
                try:
                    events = self.h2.receive_data(data)
                except h2.exceptions.ProtocolError:
                    self._ended("protocol error")
                    await self.drain()
                    break
                for event in events:
                    self._on_event(event)
                await self.drain()
        except ConnectionError:
            self._ended("lost")
        except asyncio.CancelledError:
            pass
        finally:
            self.close()
            for task in list(self._tasks):
                task.cancel()

    def _on_event(self, event):
        if isinstance(event, h2.events.RequestReceived):
            self.requests_seen += 1
            self.requests[event.stream_id] = Request(event.stream_id, dict(event.headers))
            if event.stream_ended:
                self._request_ended(event.stream_id)
        elif isinstance(event, h2.events.DataReceived):
            request = self.requests.get(event.stream_id)
            if request is not None:
                request.body += event.data
            if self.script.grants_window:
                self.h2.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
            if event.stream_ended:
                self._request_ended(event.stream_id)
        elif isinstance(event, h2.events.StreamEnded):
            self._request_ended(event.stream_id)
        elif isinstance(event, h2.events.PingReceived):
            self.pings.append((time.monotonic(), self.requests_seen))
            self.probes.append(self.pings[-1])
        elif isinstance(event, h2.events.StreamReset):
            if event.remote_reset:
                self.client_resets.append((time.monotonic(), event.stream_id))
            self.requests.pop(event.stream_id, None)
            self._window_opened.set()
        elif isinstance(event, (h2.events.WindowUpdated, h2.events.RemoteSettingsChanged)):
            self._window_opened.set()
            if isinstance(event, h2.events.RemoteSettingsChanged):
                if self._client_settings.is_set():
                    self.probes.append((time.monotonic(), self.requests_seen))
                self._client_settings.set()  # h2 queued the acknowledgment
        elif isinstance(event, h2.events.ConnectionTerminated):
            self._ended("client closed")
            self.closed = True
            self._window_opened.set()

    def _request_ended(self, stream_id):
        request = self.requests.pop(stream_id, None)
        if request is not None:
            self.spawn(self._serve(request), eager=self.script.eager_requests)

    async def _serve(self, request):
        try:
            await self.script.on_request(self, request)
        except (ConnectionError, h2.exceptions.StreamClosedError):
            pass


class H2Peer:
    """The server: `script` (a Script subclass) is made anew for each
    connection with the peer as its argument. A subclass may serve its
    connections with a subclass of PeerConnection (`connection_class`), to
    watch what every script does."""

    connection_class = PeerConnection

    def __init__(self, script=Script, port=0):
        self.script = script
        self.connections = []
        self.lock = threading.Lock()
        self._loop = asyncio.new_event_loop()
        self._ready = threading.Event()
        self._thread = threading.Thread(target=self._run, args=(port,), daemon=True, name="h2-peer")
        self._thread.start()
        self._ready.wait(10)
        if not hasattr(self, "port"):
            raise OSError("the HTTP/2 peer did not start")

    def _run(self, port):
        asyncio.set_event_loop(self._loop)
        self._server = self._loop.run_until_complete(asyncio.start_server(self._accept, "127.0.0.1", port))
        self.port = self._server.sockets[0].getsockname()[1]
        self._ready.set()
        self._loop.run_forever()

    async def _accept(self, reader, writer):
        conn = self.connection_class(self, reader, writer, self.script(self))
        with self.lock:
            self.connections.append(conn)
        await conn.run()

    def call(self, function, *args):
        """Runs `function(*args)` on the peer's loop and returns its result
        (awaited when it is a coroutine)."""
        async def run():
            result = function(*args)
            if asyncio.iscoroutine(result):
                result = await result
            return result
        return asyncio.run_coroutine_threadsafe(run(), self._loop).result(10)

    def stop(self):
        if not self._loop.is_running():
            return

        async def shut():
            self._server.close()
            for conn in list(self.connections):
                conn.close()
            # The scripts' tasks end here rather than being dropped pending.
            tasks = [task for task in asyncio.all_tasks() if task is not asyncio.current_task()]
            for task in tasks:
                task.cancel()
            if tasks:
                await asyncio.wait(tasks, timeout=2)
        try:
            asyncio.run_coroutine_threadsafe(shut(), self._loop).result(5)
        finally:
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(5)
            if not self._thread.is_alive():
                self._loop.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False
