"""A TCP relay on 127.0.0.1 in front of an h2c server that counts the
client's PING frames (not their acknowledgments) and its empty SETTINGS
frames after the first on each connection, as real_peers.py's nginx cannot
tell. A child process (peer_process.ServerProcess):

    python frame_count_relay.py --upstream-port P

prints its port and relays (delay_relay.py's relay, with no delay) until
its standard input closes; then prints one line of JSON: {"pings": N,
"empty_settings": N, "connections": N}.
"""

import argparse
import asyncio
import json
import sys

from delay_relay import relay

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
SETTINGS, PING = 0x4, 0x6
ACK = 0x1


class Counts:
    def __init__(self):
        self.pings = 0
        self.empty_settings = 0
        self.connections = 0


class CountingReader:
    """The client's side of one connection: reads as the reader it wraps
    does, and counts the frames that pass."""

    def __init__(self, reader, counts):
        self.reader = reader
        self.counts = counts
        self.pending = bytearray()
        self.preface = len(PREFACE)  # bytes of it still to pass
        self.settings = 0  # the client's SETTINGS frames (not acknowledgments) so far

    async def read(self, size):
        data = await self.reader.read(size)
        self.pending += data
        self.count()
        return data

    def count(self):
        if self.preface:
            taken = min(self.preface, len(self.pending))
            del self.pending[:taken]
            self.preface -= taken
        at = 0
        while len(self.pending) - at >= 9:
            length = int.from_bytes(self.pending[at:at + 3], "big")
            if len(self.pending) - at < 9 + length:
                break
            kind, flags = self.pending[at + 3], self.pending[at + 4]
            if kind == PING and not flags & ACK:
                self.counts.pings += 1
            elif kind == SETTINGS and not flags & ACK:
                self.settings += 1
                if self.settings > 1 and length == 0:
                    self.counts.empty_settings += 1
            at += 9 + length
        del self.pending[:at]


async def serve(upstream_port):
    counts = Counts()

    def accept(reader, writer):
        counts.connections += 1
        return relay(CountingReader(reader, counts), writer, upstream_port, 0.0)

    server = await asyncio.start_server(accept, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    # Served until the parent closes our standard input.
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    server.close()
    print(json.dumps({"pings": counts.pings, "empty_settings": counts.empty_settings,
                      "connections": counts.connections}), flush=True)


def main():
    parser = argparse.ArgumentParser(description="TCP relay that counts an h2c client's PINGs and empty SETTINGS")
    parser.add_argument("--upstream-port", type=int, required=True)
    args = parser.parse_args()
    asyncio.run(serve(args.upstream_port))


if __name__ == "__main__":
    main()
