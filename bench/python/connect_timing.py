"""How long one fresh client takes to connect, and to connect and have its
first answer, for bench/python/slow_drains.py: this client by its blocking
constructor or by `await RevizerClient.connect(...)`, grpc.aio by
`channel_ready()` (it connects lazily otherwise). Each way yields the
connected client's `call(number)` too, for calls after the connect."""

import asyncio
import contextlib
import math
import statistics
import time
from dataclasses import dataclass, field

from real_peers_load import TOKEN, error_text, event_id

CONSTRUCTOR = "RevizerClient(...)"
CONNECT = "await RevizerClient.connect(...)"
GRPC_AIO = "grpc.aio channel_ready()"
OURS = (CONSTRUCTOR, CONNECT)


@contextlib.asynccontextmanager
async def connected(way, port, deadline_s, bound):
    """Connects one fresh client `way` (bounded by `bound` seconds, or by the
    blocking constructor's own connect bound) and yields (seconds it took,
    call); a failed connect raises."""
    if way == GRPC_AIO:
        async with grpc_aio_connected(port, deadline_s, bound) as made:
            yield made
        return
    from client_support import event
    from tavimor_revizer_client import RevizerClient

    endpoint = f"http://127.0.0.1:{port}"
    start = time.monotonic()
    if way == CONSTRUCTOR:
        client = RevizerClient(endpoint, TOKEN)  # blocks the loop, as it blocks a caller's thread
    else:
        client = await asyncio.wait_for(RevizerClient.connect(endpoint, TOKEN), bound)
    seconds = time.monotonic() - start
    try:
        yield seconds, lambda number: client.adjudicate(event("slow-drains", event_id=event_id(number)))
    finally:
        del client  # its connection closes with its last reference


@contextlib.asynccontextmanager
async def grpc_aio_connected(port, deadline_s, bound):
    import grpc

    from revizer_stubs import pb2_grpc
    from same_request import requests_like_ours

    request = await requests_like_ours("slow-drains", event_id)  # the request ours sends
    start = time.monotonic()
    channel = grpc.aio.insecure_channel(f"127.0.0.1:{port}", options=[("grpc.enable_http_proxy", 0)])
    try:
        await asyncio.wait_for(channel.channel_ready(), bound)
        seconds = time.monotonic() - start
        stub = pb2_grpc.RevizerServiceStub(channel)

        def call(number):
            return stub.Adjudicates(request(number), timeout=deadline_s)

        yield seconds, call
    finally:
        await asyncio.wait_for(channel.close(), 10)


@dataclass
class Samples:
    connect: list = field(default_factory=list)  # seconds
    first_answer: list = field(default_factory=list)  # seconds from the start of the connect
    failures: list = field(default_factory=list)  # error texts


async def sample(way, port, deadline_s, bound, samples):
    """One fresh client: its connect, then one call."""
    start = time.monotonic()
    try:
        async with connected(way, port, deadline_s, bound) as (seconds, call):
            await asyncio.wait_for(call(0), bound)
            samples.connect.append(seconds)
            samples.first_answer.append(time.monotonic() - start)
    except TimeoutError:
        samples.failures.append(f"no connect and answer within {bound:g} s (given up here)")
    except Exception as failure:  # noqa: BLE001 - a failed connect or call is a figure
        samples.failures.append(error_text(failure, [port]))


def percentile(values, share):
    """The nearest-rank percentile of `values` (share 0.9: the 90th)."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(share * len(ordered)) - 1)]


def summary(values):
    if not values:
        return "none"
    return f"median {statistics.median(values) * 1000:.1f} ms, p90 {percentile(values, 0.9) * 1000:.1f} ms"


def samples_lines(way, samples, runs):
    lines = [f"{way}: {runs} runs, {len(samples.failures)} failed",
             f"  connect: {summary(samples.connect)}",
             f"  connect and first answer: {summary(samples.first_answer)}"]
    for text in sorted(set(samples.failures)):
        lines.append(f"  {samples.failures.count(text):4d} x {text}")
    return lines


def ratio_line(ours_way, ours, theirs):
    def ratio(mine, other):
        if not mine or not other:
            return "none"
        return f"{statistics.median(mine) / statistics.median(other):.2f}"

    return (f"{ours_way} / grpc.aio, medians: connect {ratio(ours.connect, theirs.connect)}, connect and first "
            f"answer {ratio(ours.first_answer, theirs.first_answer)}")
