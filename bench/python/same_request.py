"""The same request from both clients of a bench that sets this client beside
another (grpc.aio, grpcio): what this client sends is taken from a server
that received it, the other client sends that message, and the bench stops
when the two differ, as client_bench.cpp's check_same_request does.

    request = await requests_like_ours("real-peers", event_id)  # checked
    stub.Adjudicates(request(number), ...)

Needs tests/peers and tests/python/client on sys.path (grpcio_server.py,
client_support.py), as the benches set them.
"""

import asyncio

TOKEN = "bench-token"
_recorded = {}  # (trajectory, first event id) -> the bytes this client sent


async def requests_like_ours(trajectory, event_id):
    """A function of a call's number giving the message for the other client:
    the request this client sends for client_support.event(trajectory,
    event_id=event_id(number)), checked against what it sent. With no
    `event_id` the event's own (a generated one) is kept."""
    from client_support import event
    from revizer_stubs import pb2

    key = (trajectory, event_id(0) if event_id else None)
    if key not in _recorded:
        _recorded[key] = await request_sent_by_ours(lambda: event(trajectory, event_id=key[1]))
    template = like_ours(_recorded[key])

    def request(number):
        message = pb2.AdjudicatesRequest()
        message.CopyFrom(template)
        if event_id:
            message.events[0].event_id = event_id(number)
        return message

    check_same_request(_recorded[key], request(0))
    return request


async def request_sent_by_ours(make_event, bound_s=10):
    """The AdjudicatesRequest bytes this client sends for `make_event()`, as
    a grpcio server on 127.0.0.1 received them."""
    import grpcio_server
    from tavimor_revizer_client import RevizerClient

    received = []

    def handler(request_bytes, context, server):
        received.append(request_bytes)
        yield from grpcio_server.test_behaviours(request_bytes, context, server)

    with grpcio_server.PeerServer(handler, direct=True) as server:
        client = RevizerClient(f"http://127.0.0.1:{server.port}", TOKEN)
        try:
            await asyncio.wait_for(client.adjudicate(make_event()), bound_s)
        finally:
            del client  # its connection closes with its last reference
    if len(received) != 1:
        raise SystemExit(f"recording this client's request: the server received {len(received)} requests")
    return received[0]


def like_ours(ours, **event_fields):
    """The message of `ours` (bytes), for another client to send, with its
    one event's `event_fields` (e.g. a call's event id) set."""
    from revizer_stubs import pb2

    request = pb2.AdjudicatesRequest.FromString(ours)
    for name, value in event_fields.items():
        setattr(request.events[0], name, value)
    return request


def check_same_request(ours, theirs):
    """Exits when `theirs` (a message) is not the request `ours` (bytes)."""
    from revizer_stubs import pb2

    theirs_bytes = theirs.SerializeToString()
    if len(ours) != len(theirs_bytes) or pb2.AdjudicatesRequest.FromString(ours) != theirs:
        raise SystemExit(f"the clients' requests differ: {len(ours)} bytes (ours) against {len(theirs_bytes)} bytes")
