"""A gRPC backend of RevizerService/Adjudicates on grpc.aio that records the
event ids it processed, for benches that must tell a call the client
reported failed from one the service never saw. A child process:

    python recording_backend.py [--answer-ms N|LO-HI|W:LO-HI,...] [--option grpc.max_connection_age_ms=100 ...]

prints its port, serves the test servers' default answers (each N ms after
its request came, as a slow service does, or a delay drawn as
answer_delays.py reads --answer-ms) until its standard input closes,
then prints one JSON line: {event id: times processed}. An event counts as
processed once its request has come, whether or not the answer reaches the
client: a service may act on it before it answers, or without answering.
"""

import argparse
import asyncio
import collections
import json
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "peers"))

import peer_answers  # noqa: E402
from answer_delays import AnswerDelays  # noqa: E402
from aio_server import AioServer  # noqa: E402
from revizer_stubs import pb2  # noqa: E402


def option(text):
    """A grpcio server option, NAME=VALUE; the value an int when it reads as
    one (as grpcio wants it)."""
    name, equals, value = text.partition("=")
    if not equals or not name:
        raise argparse.ArgumentTypeError(f"expected NAME=VALUE, got {text!r}")
    try:
        return name, int(value)
    except ValueError:
        return name, value


class RecordingServer(AioServer):
    def __init__(self, options=(), answer_delays=AnswerDelays("0")):
        self.processed = collections.Counter()
        self.answer_delays = answer_delays
        super().__init__(options)

    async def _serve(self, request_bytes, context):
        request = pb2.AdjudicatesRequest.FromString(request_bytes)
        self.processed.update(event.event_id for event in request.events)
        if self.answer_delays:
            await asyncio.sleep(self.answer_delays.draw())
        yield peer_answers.answer_bytes(request, peer_answers.behaviour_of(request))


def main():
    parser = argparse.ArgumentParser(description="gRPC backend that records the event ids it processed")
    parser.add_argument("--answer-ms", type=AnswerDelays, default=AnswerDelays("0"),
                        help="how long after its request each answer goes: N, LO-HI or W:LO-HI,...")
    parser.add_argument("--option", type=option, action="append", default=[], help="a grpcio server option")
    args = parser.parse_args()
    server = RecordingServer(options=args.option, answer_delays=args.answer_ms)
    try:
        print(server.port, flush=True)
        sys.stdin.read()
    finally:
        server.stop()
    print(json.dumps(server.processed, separators=(",", ":")), flush=True)


if __name__ == "__main__":
    main()
