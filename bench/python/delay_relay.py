"""A TCP relay on 127.0.0.1 that holds every chunk `--delay-ms` before it
passes it on, each direction on its own (order kept), as a path with that
one-way latency: 10 ms makes a 20 ms round trip. It connects to the
upstream as soon as it accepts a connection, so the server's first bytes
(its SETTINGS) come one delay after the connect, as over a real path. A
child process (peer_process.ServerProcess):

    python delay_relay.py --upstream-port P [--delay-ms 10]

prints its port and relays until its standard input closes.
"""

import argparse
import asyncio
import sys
import time

CHUNK = 65536


async def pass_on(reader, writer, delay):
    """Copies `reader` to `writer`, each chunk `delay` seconds after it was
    read; the end of the stream passes on the same way."""
    queue = asyncio.Queue()

    async def read():
        try:
            while data := await reader.read(CHUNK):
                queue.put_nowait((time.monotonic() + delay, data))
        except ConnectionError:
            pass  # a reset ends this way as an end of stream would
        queue.put_nowait((time.monotonic() + delay, b""))

    async def write():
        while True:
            due, data = await queue.get()
            await asyncio.sleep(max(0.0, due - time.monotonic()))
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    reading = asyncio.ensure_future(read())
    try:
        await write()
    finally:
        reading.cancel()


async def relay(client_reader, client_writer, upstream_port, delay):
    try:
        upstream_reader, upstream_writer = await asyncio.wait_for(
            asyncio.open_connection("127.0.0.1", upstream_port), 10)
    except (OSError, TimeoutError):
        client_writer.close()
        return
    ways = [asyncio.ensure_future(pass_on(client_reader, upstream_writer, delay)),
            asyncio.ensure_future(pass_on(upstream_reader, client_writer, delay))]
    try:
        # Each way ends with its stream; a failed write ends both.
        await asyncio.wait(ways, return_when=asyncio.FIRST_EXCEPTION)
    finally:
        for way in ways:
            way.cancel()
        client_writer.close()
        upstream_writer.close()


async def serve(upstream_port, delay):
    server = await asyncio.start_server(lambda r, w: relay(r, w, upstream_port, delay), "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    loop = asyncio.get_running_loop()
    # Served until the parent closes our standard input.
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()


def main():
    parser = argparse.ArgumentParser(description="TCP relay that delays each direction")
    parser.add_argument("--upstream-port", type=int, required=True)
    parser.add_argument("--delay-ms", type=float, default=10, help="how long each direction holds a chunk")
    args = parser.parse_args()
    asyncio.run(serve(args.upstream_port, args.delay_ms / 1000))


if __name__ == "__main__":
    main()
