"""A server whose first connection answers, and acknowledges PINGs, but never
gives flow-control window back (no WINDOW_UPDATE): once its 64 KiB are used
up, request bytes wait for good. Later connections behave. A client with a
short deadline makes one small call (answered; not with --first-request),
then calls of a large event two at a time, and the bench reports how many
failed before the connection was replaced and the time from the first
failure to the next answer. Against any build:

    PYTHONPATH=<build>/python_pkg .venv/bin/python bench/python/windowless_peer.py
        [--deadline-ms 1000] [--event-bytes 30000] [--first-request] [--seconds 45]

The progress bound is the module's own (5 s). It exits non-zero only when
the harness fails.
"""

import argparse
import asyncio
import os
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "peers"))
sys.path.insert(0, str(ROOT / "tests" / "python" / "client"))

from h2_peer import H2Peer, Script  # noqa: E402


class FirstConnectionGrantsNothing(Script):
    def __init__(self, peer):
        super().__init__(peer)
        self.grants_window = getattr(peer, "windowless_given", False)
        peer.windowless_given = True


async def calls(peer, args):
    from client_support import client_for, event
    from tavimor_revizer_client import ToolCall

    client = client_for(peer)
    if not args.first_request:
        await client.adjudicate(event())
    payload = ToolCall("write", {"text": "x" * args.event_bytes}, call_id="call-large")
    failed, first_failure, errors = 0, None, set()
    until = time.monotonic() + args.seconds
    while time.monotonic() < until:
        outcomes = await asyncio.gather(*(client.adjudicate(event(payload=payload)) for _ in range(2)),
                                        return_exceptions=True)
        failures = [o for o in outcomes if isinstance(o, Exception)]
        if failures and first_failure is None:
            first_failure = time.monotonic()
        failed += len(failures)
        errors.update(str(f) for f in failures)
        if len(failures) < len(outcomes) and len(peer.connections) > 1:
            recovered = time.monotonic() - (first_failure or time.monotonic())
            return f"replaced: {failed} calls failed, answered again {recovered:.1f} s after the first failure", errors
    return f"not replaced in {args.seconds:g} s: {failed} calls failed", errors


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--deadline-ms", type=int, default=1000)
    parser.add_argument("--event-bytes", type=int, default=30_000)
    parser.add_argument("--first-request", action="store_true", help="no small call first: the window runs out on the first request")
    parser.add_argument("--seconds", type=float, default=45)
    args = parser.parse_args()
    os.environ["TAVIMOR_REVIZER_ADJUDICATES_TIMEOUT_MS"] = str(args.deadline_ms)
    with H2Peer(FirstConnectionGrantsNothing) as peer:
        outcome, errors = asyncio.run(calls(peer, args))
    print(f"{outcome}; connections: {len(peer.connections)}")
    for error in sorted(errors):
        print(f"  {error}")


if __name__ == "__main__":
    main()
