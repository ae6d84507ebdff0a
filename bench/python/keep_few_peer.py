"""A server that keeps only a few calls per connection, as a child process
for bench/python/keep_few.py: every connection keeps its first --keep
requests and turns the rest away with a GOAWAY as the next one arrives (the
requests above its last stream id are never processed), then answers what
it kept, each after a delay drawn between --answer-ms LO-HI (or never,
--never; the connection then stays open), and closes once every kept call
is done. With --lower-after-ms the turn is two GOAWAYs, as gRPC servers
drain: GOAWAY(2^31-1) as request --keep+1 arrives, and that long later one
lowering the last stream id to the --keep-th request's stream. With
--unread-between every other connection never acknowledges the client's
SETTINGS and sends GOAWAY(0) as its first request arrives: it turned the
connection away before reading anything.

    python keep_few_peer.py --keep 1 --answer-ms 200-1500 [--lower-after-ms 300] [--unread-between]

The first line on stdout is the port. Once its standard input is closed it
prints one line of JSON: the request heads that reached it by event id, the
calls it processed by event id, and the connections it accepted.
"""

import argparse
import asyncio
import collections
import json
import math
import pathlib
import random
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tests" / "peers"))

import h2.exceptions  # noqa: E402

from h2_peer import H2Peer, Script  # noqa: E402
from revizer_stubs import pb2  # noqa: E402

ALL_STREAMS = 2**31 - 1


def event_id_of(request):
    return pb2.AdjudicatesRequest.FromString(request.body[5:]).events[0].event_id


class KeepFew(Script):
    keep = 1
    answer_seconds = (0.2, 1.5)  # None: never
    lower_after = None
    unread_between = False

    def __init__(self, peer):
        super().__init__(peer)
        self.index = len(peer.connections)
        peer.accepted += 1
        self.unread = self.unread_between and self.index % 2 == 1
        if self.unread:
            self.settings_ack_delay = math.inf
        self.seen = 0
        self.kept = []  # streams kept
        self.last = None  # the last stream id once it is fixed
        self.turned = False
        self.done = 0

    async def on_request(self, conn, request):
        self.peer.heads[event_id_of(request)] += 1
        if self.unread:
            if not self.turned:
                self.turned = True
                await conn.goaway(0)
            return
        if self.last is not None and request.stream_id > self.last:
            return  # never processed
        self.seen += 1
        if self.seen > self.keep:
            if not self.turned:
                self.turned = True
                await self.turn_away(conn)
            return  # above the last stream id, once it is fixed
        self.kept.append(request.stream_id)
        self.peer.processed[event_id_of(request)] += 1
        if self.answer_seconds is None:
            return
        await asyncio.sleep(random.uniform(*self.answer_seconds))
        try:
            await conn.answer_grpc(request)
        except (ConnectionError, h2.exceptions.ProtocolError):
            pass
        self.done += 1
        if self.done == self.keep and self.last is not None:
            conn.close()

    async def turn_away(self, conn):
        if self.lower_after is not None:
            await conn.goaway(ALL_STREAMS)
            await asyncio.sleep(self.lower_after)
        self.last = self.kept[-1]
        await conn.goaway(self.last)
        if self.answer_seconds is not None and self.done == self.keep:
            conn.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--keep", type=int, default=1)
    parser.add_argument("--answer-ms", default="200-1500", help="LO-HI, a delay drawn for each answer")
    parser.add_argument("--never", action="store_true", help="the kept calls are never answered")
    parser.add_argument("--lower-after-ms", type=float, help="GOAWAY(2^31-1), then this much later the lower one")
    parser.add_argument("--unread-between", action="store_true")
    args = parser.parse_args()
    KeepFew.keep = args.keep
    low, _, high = args.answer_ms.partition("-")
    KeepFew.answer_seconds = None if args.never else (float(low) / 1000, float(high or low) / 1000)
    KeepFew.lower_after = None if args.lower_after_ms is None else args.lower_after_ms / 1000
    KeepFew.unread_between = args.unread_between
    peer = H2Peer(KeepFew)
    peer.heads = collections.Counter()
    peer.processed = collections.Counter()
    peer.accepted = 0
    try:
        print(peer.port, flush=True)
        sys.stdin.read()  # until the parent closes it (or ends)
        record = peer.call(lambda: {"heads": dict(peer.heads), "processed": dict(peer.processed),
                                    "connections": peer.accepted})
        print(json.dumps(record), flush=True)
    finally:
        peer.stop()


if __name__ == "__main__":
    main()
