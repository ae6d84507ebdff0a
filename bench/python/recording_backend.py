"""A gRPC backend of RevizerService/Adjudicates on grpc.aio that records the
event ids it processed, for benches that must tell a call the client
reported failed from one the service never saw. A child process:

    python recording_backend.py

prints its port, serves the test servers' default answers until its
standard input closes, then prints one JSON line: {event id: times
processed}. An event counts as processed once its answer is built, whether
or not the answer reaches the client.
"""

import collections
import json
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "peers"))

import peer_answers  # noqa: E402
from aio_server import AioServer  # noqa: E402
from revizer_stubs import pb2  # noqa: E402


class RecordingServer(AioServer):
    def __init__(self, options=()):
        self.processed = collections.Counter()
        super().__init__(options)

    async def _serve(self, request_bytes, context):
        request = pb2.AdjudicatesRequest.FromString(request_bytes)
        answer = peer_answers.answer_bytes(request, peer_answers.behaviour_of(request))
        self.processed.update(event.event_id for event in request.events)
        yield answer


def main():
    server = RecordingServer()
    try:
        print(server.port, flush=True)
        sys.stdin.read()
    finally:
        server.stop()
    print(json.dumps(server.processed, separators=(",", ":")), flush=True)


if __name__ == "__main__":
    main()
