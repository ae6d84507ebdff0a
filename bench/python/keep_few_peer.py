"""A server that keeps only a few calls per connection, as a child process
for bench/python/keep_few.py: every connection keeps its first --keep
requests and turns the rest away with a GOAWAY as the next one arrives (the
requests above its last stream id are never processed), then answers what
it kept, each after a delay drawn between --answer-ms LO-HI (or never,
--never; the connection then stays open), and closes once every kept call
is done (its side first, reading on until the client closes: a plain close
with the client's late bytes unread would reset the connection and could
drop the answers still on their way). With --lower-after-ms the turn is two GOAWAYs, as gRPC servers
drain: GOAWAY(2^31-1) as request --keep+1 arrives, and that long later one
lowering the last stream id to the --keep-th request's stream. With
--unread-between every other connection never acknowledges the client's
SETTINGS and sends GOAWAY(0) as its first request arrives: it turned the
connection away before reading anything.

Servers that decide late: with --goaway-after-ms the GOAWAY comes that long
after the --keep-th request arrived, with --goaway-with-answer together with
the last kept answer; the requests beyond --keep wait unprocessed until then.

Working servers with a one-off (--one-off): connection 0 keeps its first
request and hands the second back; every later connection keeps all it is
given. With --max-age-ms a connection that keeps all goes away that long
after it came, as gRPC servers with a maximum connection age do
(GOAWAY(2^31-1), 20 ms later GOAWAY with the highest stream it has, closed
once its calls are answered). With --cancels N[:LAST] connection 0 holds
every request unprocessed until the client has reset N streams, then sends
GOAWAY(LAST) (0 or 1) and keeps what that leaves it, unanswered; every later
connection keeps all. --keep-all: every connection keeps all it is given;
--unread-first: connection 0 turns calls away unread. --ping-ack-ms delays
its answers to the client's PINGs (never: none), --ack-ms its
acknowledgment of the client's SETTINGS; --max-streams sets its limit of
concurrent streams.

Servers whose keep varies: --keep-cycle gives connection i the keep of
entry i (mod the entries) of a comma-separated cycle, each entry N, LO-HI
(drawn for each connection) or N*K (K times): 1-3 keeps 1, 2 or 3 at
random, 1*15,2 has every 16th connection keep 2, 1,3-8 alternates 1 with a
draw of 3 to 8. --goaway-after-extra-ms sends the GOAWAY that long after
the first request beyond the keep (the requests meanwhile wait,
unprocessed). --working-from N: connections N and later keep all (a
pattern, then a working server). --then-answer-ms MS:LO-HI: answers
decided MS ms or more after the first request that a connection keeping
all received are drawn between LO-HI instead (a working server that gets
faster, or slower).

Restarts and other shapes: --restart-after N:LAST[:MS] has connection 0
keep and answer the requests at or below stream LAST, hold the rest
unprocessed until N requests came (or none for 500 ms), then send
GOAWAY(LAST) (a worker told to stop right after a burst came in; with MS,
one that decides MS ms after the burst is in), and close once what it
kept is answered; every later connection keeps all. --held-first:
connection 0 keeps its first request, never answers it and goes away at
once (GOAWAY naming it): a call open elsewhere all along; the connections
after it are numbered from 0 for every other option. --first-keep N[:MS]:
connection 0 keeps N and hands the rest back (MS ms after its N-th
request, or as the next arrives), later ones keep as --keep or
--keep-cycle say. --goaway-zero: the GOAWAY that turns requests away names
last stream id 0, whatever the connection answered. --claim-then-refuse:
every connection sends GOAWAY(2^31-1) as its first request arrives,
claiming all, and refuses every stream. --refuse-for-ms MS: connections
that keep all refuse every stream until MS ms after the first request the
server got. --ack-ms never: no connection acknowledges the client's
SETTINGS. --window-kib N: each connection opens its connection window
(h2's 64 KiB) to N KiB as it starts, so that a burst's request bodies
need not wait a round trip for each 64 KiB.

After a reload: --first-answer-every-ms MS has connection 0 answer what
it kept one every MS ms (the i-th i x MS after its first request) instead
of after --answer-ms. --next-goaway-zero N:MS: connections 1 to N
acknowledge SETTINGS and PINGs as they come, process nothing, send
GOAWAY(0) MS ms after their first request arrived and close (a
connection that answers the client's probe, then turns its calls away).
--reset-first N:MS: connections 0 to N-1 keep their first request (the
rest they read and never process), answer nothing, and MS ms after it
came end with a TCP reset, as a crashed server does; later connections
keep all.

    python keep_few_peer.py --keep 1 --answer-ms 200-1500 [--lower-after-ms 300] [--unread-between]
                            [--goaway-after-ms 100 | --goaway-with-answer] [--one-off] [--max-age-ms 2000]
                            [--cancels 5:1] [--keep-all] [--unread-first] [--ping-ack-ms 2000|never]
                            [--ack-ms 300] [--keep-cycle 1-3] [--goaway-after-extra-ms 20]
                            [--working-from 3] [--then-answer-ms 2500:20-80] [--restart-after 1024:9]
                            [--held-first] [--first-keep 1[:1000]] [--goaway-zero] [--claim-then-refuse]
                            [--refuse-for-ms 2500] [--window-kib 4096] [--first-answer-every-ms 1000]
                            [--next-goaway-zero 1:50] [--reset-first 2:500]

The first line on stdout is the port. Once its standard input is closed it
prints one line of JSON: the request heads that reached it by event id, the
calls it processed by event id, the connections it accepted, for each
connection after the first the requests it had read when its first answer
went out, every head's arrival and fate (arrivals.py), and the client's
PINGs (not their acknowledgments) and empty SETTINGS frames after its
first on each connection, summed over the connections.
"""

import argparse
import asyncio
import collections
import json
import math
import pathlib
import random
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tests" / "peers"))

import h2.events  # noqa: E402
import h2.exceptions  # noqa: E402
import h2.settings  # noqa: E402

from answer_delays import ms_range  # noqa: E402
from arrivals import ArrivalsConnection  # noqa: E402
from h2_peer import H2Peer, Script  # noqa: E402
from revizer_stubs import pb2  # noqa: E402

ALL_STREAMS = 2**31 - 1
H2_WINDOW = 65535  # bytes: the connection window HTTP/2 starts with
RESTART_QUIET = 0.5  # seconds without a request after which a restart's GOAWAY goes anyway


def event_id_of(request):
    return pb2.AdjudicatesRequest.FromString(request.body[5:]).events[0].event_id


def keep_cycle(text):
    """The entries of a --keep-cycle, each as (lo, hi), repeats spelled out."""
    entries = []
    for item in text.split(","):
        span, _, times = item.partition("*")
        low, _, high = span.partition("-")
        entries += [(int(low), int(high or low))] * int(times or 1)
    return entries


class KeepFew(Script):
    keep = 1
    answer_seconds = (0.2, 1.5)  # None: never
    lower_after = None
    unread_between = False
    goaway_after = None  # seconds after the keep-th request
    goaway_with_answer = False
    one_off = False
    max_age = None  # seconds
    cancels = None  # (resets awaited, last stream id)
    keep_all = False
    unread_first = False
    cycle = None  # [(lo, hi)] by connection index, mod its length
    goaway_after_extra = None  # seconds after the first request beyond the keep
    working_from = None  # connections from this index on keep all
    then_answer = None  # (seconds after the first request, (lo, hi))
    restart = None  # (requests awaited, last stream id) on connection 0
    restart_delay = 0.0  # seconds from the burst being in to the restart's GOAWAY
    held_first = False
    first_keep = None  # (keep, seconds after the keep-th request or None) of connection 0
    goaway_zero = False
    claim_then_refuse = False
    refuse_for = None  # seconds after the server's first request
    window = None  # bytes of the connection window, when more than h2's
    first_answer_every = None  # seconds between connection 0's answers
    next_zero = None  # (connections after the first, seconds after their first request) sending GOAWAY(0)
    reset_first = None  # (connections from the first, seconds after their first request) ended by a reset
    eager_requests = True  # it decides on a request as it arrives

    def __init__(self, peer):
        super().__init__(peer)
        self.index = len(peer.connections) - (1 if self.held_first else 0)
        peer.accepted += 1
        self.unread = self.index >= 0 and ((self.unread_between and self.index % 2 == 1) or
                                           (self.unread_first and self.index == 0))
        if self.unread:
            self.settings_ack_delay = math.inf
        # How many it keeps: all (None) on a working server's later connections.
        working_later = bool(self.one_off or self.cancels or self.unread_first or self.restart) and self.index > 0
        working_later |= self.reset_first is not None and self.index >= self.reset_first[0]
        working_later |= self.working_from is not None and self.index >= self.working_from
        self.keeps = None if self.keep_all or working_later else 1 if self.one_off else self.drawn_keep()
        if self.first_keep is not None and self.index == 0:
            self.keeps, self.goaway_after = self.first_keep
        self.holding = self.cancels is not None and self.index == 0
        self.restarting = self.restart is not None and self.index == 0
        self.deciding = False  # the restart's GOAWAY is on its way
        self.zero_later = self.next_zero is not None and 1 <= self.index <= self.next_zero[0]
        self.resetting = self.reset_first is not None and 0 <= self.index < self.reset_first[0]
        self.first_kept_at = None
        self.seen = 0
        self.kept = []  # streams kept
        self.last = None  # the last stream id once it is fixed
        self.turned = False
        self.done = 0
        self.latest_head = None

    def drawn_keep(self):
        if self.cycle is None:
            return self.keep
        return random.randint(*self.cycle[self.index % len(self.cycle)])

    def answer_delay(self):
        low_high = self.answer_seconds
        since = self.peer.working_since
        if self.then_answer is not None and since is not None and time.monotonic() - since >= self.then_answer[0]:
            low_high = self.then_answer[1]
        return random.uniform(*low_high)

    async def on_connection(self, conn):
        if self.window is not None:
            conn.h2.increment_flow_control_window(self.window - H2_WINDOW)
            await conn.drain()
        if self.max_age is not None and self.keeps is None:
            conn.spawn(self.age(conn))
        if self.holding:
            conn.spawn(self.after_resets(conn))
        if self.restarting:
            conn.spawn(self.restart_when_quiet(conn))

    async def age(self, conn):
        await asyncio.sleep(self.max_age)
        await conn.goaway(ALL_STREAMS)
        await asyncio.sleep(0.02)
        self.turned, self.last = True, max(self.kept, default=0)
        await conn.goaway(self.last)
        if self.done == len(self.kept):
            conn.spawn(conn.close_gracefully())

    async def after_resets(self, conn):
        needed, last = self.cancels
        while len(conn.client_resets) < needed:
            await asyncio.sleep(0.005)
        self.turned, self.last = True, last
        await conn.goaway(last)

    async def restart_when_quiet(self, conn):
        """The restart's GOAWAY once no request came for RESTART_QUIET
        seconds, should fewer than awaited come."""
        while not (self.turned or self.deciding):
            await asyncio.sleep(RESTART_QUIET / 5)
            if self.latest_head is not None and time.monotonic() - self.latest_head >= RESTART_QUIET:
                await self.restart_now(conn)

    async def restart_now(self, conn):
        if self.turned or self.deciding:
            return
        self.deciding = True
        if self.restart_delay:
            await asyncio.sleep(self.restart_delay)
        self.turned, self.last = True, self.restart[1]
        await conn.goaway(self.last)
        if self.done == len(self.kept):
            conn.spawn(conn.close_gracefully())

    async def on_request(self, conn, request):
        event_id = event_id_of(request)
        self.peer.heads[event_id] += 1
        conn.note(event_id, self.index, request.stream_id)
        self.latest_head = time.monotonic()
        if self.peer.first_head_at is None:
            self.peer.first_head_at = self.latest_head
        if self.peer.working_since is None and self.keeps is None:
            self.peer.working_since = time.monotonic()
        if self.index < 0:
            await self.hold(conn, request)
            return
        if self.claim_then_refuse:
            await self.claim_and_refuse(conn, request)
            return
        if self.zero_later:
            if self.seen == 0:
                conn.spawn(self.goaway_zero_after(conn, self.next_zero[1]))
            self.seen += 1
            return  # never processed
        if self.resetting:
            await self.reset_request(conn, request)
            return
        if self.unread:
            if not self.turned:
                self.turned = True
                await conn.goaway(0)
            return
        if self.restarting:
            await self.restart_request(conn, request)
            return
        if self.keeps is None and self.refuse_for is not None and \
                time.monotonic() < self.peer.first_head_at + self.refuse_for:
            await conn.refuse(request.stream_id)
            return
        if self.holding or (self.last is not None and request.stream_id > self.last):
            return  # never processed
        self.seen += 1
        if self.keeps is not None and self.seen > self.keeps:
            late = self.goaway_after is not None or self.goaway_after_extra is not None or \
                (self.goaway_with_answer and self.done < self.keeps)
            if not self.turned and not late:
                self.turned = True
                await self.turn_away(conn)
            if self.seen == self.keeps + 1 and self.goaway_after_extra is not None:
                conn.spawn(self.turn_away_after(conn, self.goaway_after_extra))
            return  # above the last stream id, once it is fixed
        self.keep_request(conn, request)
        if self.seen == self.keeps and self.goaway_after is not None:
            conn.spawn(self.turn_away_after(conn, self.goaway_after))
        await self.answer(conn, request)
        if self.done == len(self.kept) and self.last is not None:
            conn.spawn(conn.close_gracefully())

    def keep_request(self, conn, request):
        if self.first_kept_at is None:
            self.first_kept_at = time.monotonic()
        self.kept.append(request.stream_id)
        self.peer.processed[event_id_of(request)] += 1
        conn.kept(request.stream_id)

    async def answer(self, conn, request):
        """Answers a kept request after its delay (never, without answers);
        the answer finds its stream gone when the client gave up meanwhile."""
        if self.answer_seconds is None:
            return
        if self.first_answer_every is not None and self.index == 0:
            due = self.first_kept_at + (self.kept.index(request.stream_id) + 1) * self.first_answer_every
            delay = max(0.0, due - time.monotonic())
        else:
            delay = self.answer_delay()
        if delay:
            await asyncio.sleep(delay)
        if self.goaway_with_answer and not self.turned and self.done + 1 == self.keeps:
            self.turned = True
            await self.turn_away(conn)
        if self.index > 0 and self.peer.read_before_answer.get(self.index) is None:
            self.peer.read_before_answer[self.index] = conn.requests_seen
        try:
            await conn.answer_grpc(request)
        except (ConnectionError, h2.exceptions.ProtocolError):
            pass
        self.done += 1

    async def hold(self, conn, request):
        """The held connection: keeps its first request unanswered and goes
        away at once."""
        if self.turned:
            return  # above the last stream id
        self.keep_request(conn, request)
        self.turned, self.last = True, request.stream_id
        await conn.goaway(self.last)

    async def claim_and_refuse(self, conn, request):
        if not self.turned:
            self.turned = True
            await conn.goaway(ALL_STREAMS)
        await conn.refuse(request.stream_id)

    async def restart_request(self, conn, request):
        """Keeps and answers what is at or below the restart's last stream
        id; holds the rest, unprocessed, for the GOAWAY that hands it back."""
        self.seen += 1
        if request.stream_id > self.restart[1]:
            if self.seen >= self.restart[0]:
                await self.restart_now(conn)
            return
        self.keep_request(conn, request)
        if self.seen >= self.restart[0]:
            conn.spawn(self.restart_now(conn))
        await self.answer(conn, request)
        if self.done == len(self.kept) and self.last is not None:
            conn.spawn(conn.close_gracefully())

    async def goaway_zero_after(self, conn, seconds):
        """A connection that turns its calls away after the handshake:
        GOAWAY(0) `seconds` after its first request, then the close."""
        await asyncio.sleep(seconds)
        self.turned, self.last = True, 0
        await conn.goaway(0)
        conn.spawn(conn.close_gracefully())

    async def reset_request(self, conn, request):
        """Keeps the connection's first request, unanswered, and resets the
        connection `reset_first` seconds after it came; reads the rest and
        never processes them."""
        self.seen += 1
        if self.seen > 1:
            return
        self.keep_request(conn, request)
        await asyncio.sleep(self.reset_first[1])
        conn.reset()

    async def turn_away_after(self, conn, seconds):
        await asyncio.sleep(seconds)
        if not self.turned:
            self.turned = True
            await self.turn_away(conn)

    async def turn_away(self, conn):
        if self.lower_after is not None:
            await conn.goaway(ALL_STREAMS)
            await asyncio.sleep(self.lower_after)
        self.last = 0 if self.goaway_zero else self.kept[-1]
        await conn.goaway(self.last)
        if self.answer_seconds is not None and self.done == len(self.kept):
            conn.spawn(conn.close_gracefully())


class CountingConnection(ArrivalsConnection):
    """Also counts the client's empty SETTINGS frames after its first (h2
    reports each SETTINGS frame, its entries as the changed settings)."""

    def __init__(self, *args):
        super().__init__(*args)
        self.client_settings = 0
        self.empty_settings = 0

    def _on_event(self, event):
        if isinstance(event, h2.events.RemoteSettingsChanged):
            self.client_settings += 1
            if self.client_settings > 1 and not event.changed_settings:
                self.empty_settings += 1
        super()._on_event(event)


class KeepFewPeer(H2Peer):
    connection_class = CountingConnection


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--keep", type=int, default=1)
    parser.add_argument("--answer-ms", default="200-1500", help="LO-HI, a delay drawn for each answer")
    parser.add_argument("--never", action="store_true", help="the kept calls are never answered")
    parser.add_argument("--lower-after-ms", type=float, help="GOAWAY(2^31-1), then this much later the lower one")
    parser.add_argument("--unread-between", action="store_true")
    parser.add_argument("--goaway-after-ms", type=float, help="the GOAWAY this long after the keep-th request")
    parser.add_argument("--goaway-with-answer", action="store_true", help="the GOAWAY with the last kept answer")
    parser.add_argument("--one-off", action="store_true", help="connection 0 keeps 1 of 2, later ones keep all")
    parser.add_argument("--max-age-ms", type=float, help="connections that keep all go away this long after")
    parser.add_argument("--cancels", help="N[:LAST]: connection 0 holds all until N resets, then GOAWAY(LAST)")
    parser.add_argument("--ping-ack-ms", help="its answers to PINGs this late (never: none)")
    parser.add_argument("--keep-all", action="store_true", help="every connection keeps all it is given")
    parser.add_argument("--unread-first", action="store_true", help="connection 0 turns calls away unread")
    parser.add_argument("--ack-ms", help="its acknowledgment of the client's SETTINGS this late (never: none)")
    parser.add_argument("--max-streams", type=int, help="its limit of concurrent streams (h2's default: 100)")
    parser.add_argument("--keep-cycle", type=keep_cycle, help="N, LO-HI or N*K, ...: the keep of each connection")
    parser.add_argument("--goaway-after-extra-ms", type=float,
                        help="the GOAWAY this long after the first request beyond the keep")
    parser.add_argument("--working-from", type=int, help="connections from this index on keep all")
    parser.add_argument("--then-answer-ms", help="MS:LO-HI: answers from MS ms after the first working request")
    parser.add_argument("--restart-after",
                        help="N:LAST[:MS]: connection 0 sends GOAWAY(LAST) once N requests came (MS ms later)")
    parser.add_argument("--held-first", action="store_true", help="connection 0 keeps one call unanswered, goes away")
    parser.add_argument("--first-keep", help="N[:MS]: connection 0 keeps N, hands the rest back (MS ms later)")
    parser.add_argument("--goaway-zero", action="store_true", help="the GOAWAY that turns requests away names 0")
    parser.add_argument("--claim-then-refuse", action="store_true",
                        help="GOAWAY(2^31-1) as the first request arrives, then every stream refused")
    parser.add_argument("--refuse-for-ms", type=float, help="connections keeping all refuse until this long in")
    parser.add_argument("--window-kib", type=int, help="each connection's connection window, in KiB")
    parser.add_argument("--first-answer-every-ms", type=float, help="connection 0 answers one every MS ms")
    parser.add_argument("--next-goaway-zero",
                        help="N:MS: connections 1 to N send GOAWAY(0) MS ms after their first request")
    parser.add_argument("--reset-first", help="N:MS: connections 0 to N-1 reset MS ms after their first request")
    args = parser.parse_args()
    if args.first_answer_every_ms is not None:
        KeepFew.first_answer_every = args.first_answer_every_ms / 1000
    for option, name in ((args.next_goaway_zero, "next_zero"), (args.reset_first, "reset_first")):
        if option:
            count, _, after = option.partition(":")
            setattr(KeepFew, name, (int(count), float(after) / 1000))
    if args.window_kib is not None:
        KeepFew.window = args.window_kib * 1024
    if args.restart_after:
        awaited, last, *after = args.restart_after.split(":")
        KeepFew.restart = (int(awaited), int(last))
        KeepFew.restart_delay = float(after[0]) / 1000 if after else 0.0
    if args.first_keep:
        keep, _, after = args.first_keep.partition(":")
        KeepFew.first_keep = (int(keep), float(after) / 1000 if after else None)
    KeepFew.held_first, KeepFew.goaway_zero = args.held_first, args.goaway_zero
    KeepFew.claim_then_refuse = args.claim_then_refuse
    if args.refuse_for_ms is not None:
        KeepFew.refuse_for = args.refuse_for_ms / 1000
    KeepFew.cycle, KeepFew.working_from = args.keep_cycle, args.working_from
    if args.goaway_after_extra_ms is not None:
        KeepFew.goaway_after_extra = args.goaway_after_extra_ms / 1000
    if args.then_answer_ms:
        after, _, answers = args.then_answer_ms.partition(":")
        KeepFew.then_answer = (float(after) / 1000, ms_range(answers))
    if args.max_streams is not None:
        KeepFew.settings = {h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS: args.max_streams}
    KeepFew.keep_all, KeepFew.unread_first = args.keep_all, args.unread_first
    if args.ack_ms is not None:
        KeepFew.settings_ack_delay = math.inf if args.ack_ms == "never" else float(args.ack_ms) / 1000
    KeepFew.goaway_after = None if args.goaway_after_ms is None else args.goaway_after_ms / 1000
    KeepFew.goaway_with_answer = args.goaway_with_answer
    KeepFew.one_off = args.one_off
    KeepFew.max_age = None if args.max_age_ms is None else args.max_age_ms / 1000
    if args.cancels:
        needed, _, last = args.cancels.partition(":")
        KeepFew.cancels = (int(needed), int(last or 0))
    if args.ping_ack_ms is not None:
        KeepFew.ping_ack_delay = math.inf if args.ping_ack_ms == "never" else float(args.ping_ack_ms) / 1000
    KeepFew.keep = args.keep
    KeepFew.answer_seconds = None if args.never else ms_range(args.answer_ms)
    KeepFew.lower_after = None if args.lower_after_ms is None else args.lower_after_ms / 1000
    KeepFew.unread_between = args.unread_between
    peer = KeepFewPeer(KeepFew)
    peer.heads = collections.Counter()
    peer.arrivals = []  # arrivals.py's records
    peer.first_head_at = None
    peer.processed = collections.Counter()
    peer.accepted = 0
    peer.working_since = None  # the first request a connection that keeps all received
    peer.read_before_answer = {}  # connection -> requests it had read when its first answer went out
    try:
        print(peer.port, flush=True)
        sys.stdin.read()  # until the parent closes it (or ends)
        record = peer.call(lambda: {"heads": dict(peer.heads), "processed": dict(peer.processed),
                                    "connections": peer.accepted,
                                    "read_before_answer": dict(peer.read_before_answer),
                                    "arrivals": peer.arrivals,
                                    "pings": sum(len(c.pings) for c in peer.connections),
                                    "empty_settings": sum(c.empty_settings for c in peer.connections),
                                    "most_heads": max((c.requests_seen for c in peer.connections[1:]), default=0)})
        print(json.dumps(record), flush=True)
    finally:
        peer.stop()


if __name__ == "__main__":
    main()
