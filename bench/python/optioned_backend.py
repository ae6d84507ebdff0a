"""recording_backend.py's grpc.aio backend with grpcio server options from
the command line, such as a connection age limit. A child process:

    python optioned_backend.py [--answer-ms N] [--option grpc.max_connection_age_ms=100 ...]

prints its port, serves until its standard input closes, then prints one
JSON line: {event id: times processed}.
"""

import argparse
import json
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from recording_backend import RecordingServer  # noqa: E402 - it sets up the peers' path


def option(text):
    """NAME=VALUE, the value an int when it reads as one (as grpcio wants it)."""
    name, equals, value = text.partition("=")
    if not equals or not name:
        raise argparse.ArgumentTypeError(f"expected NAME=VALUE, got {text!r}")
    try:
        return name, int(value)
    except ValueError:
        return name, value


def main():
    parser = argparse.ArgumentParser(description="recording gRPC backend with grpcio server options")
    parser.add_argument("--answer-ms", type=int, default=0, help="how long after its request each answer goes")
    parser.add_argument("--option", type=option, action="append", default=[], help="a grpcio server option")
    args = parser.parse_args()
    server = RecordingServer(options=args.option, answer_seconds=args.answer_ms / 1000)
    try:
        print(server.port, flush=True)
        sys.stdin.read()
    finally:
        server.stop()
    print(json.dumps(server.processed, separators=(",", ":")), flush=True)


if __name__ == "__main__":
    main()
