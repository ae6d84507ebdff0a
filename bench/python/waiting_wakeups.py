"""How often the module's threads wake while calls only wait for their
answers: a client of the gRPC C++ test server (revizer_test_server --direct)
with 0, 1 and 1,000 calls that the server never answers, the wake-ups a
second of the module's threads (tests/python/client/module_threads.py) over
a few seconds after the calls went out. Against any build:

    PYTHONPATH=<build>/python_pkg .venv/bin/python bench/python/waiting_wakeups.py [--seconds 4] [--runs 3]

The server is this checkout's build/release's unless REVIZER_BUILD_DIR names
another. Prints, per count of calls, each run's rate and their median.
"""

import argparse
import asyncio
import os
import pathlib
import statistics
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "peers"))
sys.path.insert(0, str(ROOT / "tests" / "python" / "client"))

from module_threads import Usage, module_threads, thread_usage  # noqa: E402
from peer_process import ServerProcess  # noqa: E402

SETTLE_S = 1.0  # after the calls went out, before counting
DEADLINE_MS = 7000  # the longest the module allows: the calls outlast the count


def wakeups():
    total = Usage()
    for tid in module_threads():
        usage = thread_usage(tid)
        if usage is not None:
            total += usage
    return total.wakeups


async def rate(port, calls, seconds):
    from client_support import event
    from tavimor_revizer_client import RevizerClient

    client = RevizerClient(f"http://127.0.0.1:{port}", "bench-token")
    await client.adjudicate(event())  # connected and warm
    tasks = [asyncio.ensure_future(client.adjudicate(event("behave:never-answer"))) for _ in range(calls)]
    await asyncio.sleep(SETTLE_S)
    before, start = wakeups(), time.monotonic()
    await asyncio.sleep(seconds)
    woken, elapsed = wakeups() - before, time.monotonic() - start
    for task in tasks:
        task.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)
    del client
    return woken / elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=4.0)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    if args.seconds + SETTLE_S >= DEADLINE_MS / 1000:
        parser.error(f"--seconds: the calls must still wait at the end (deadline {DEADLINE_MS} ms)")
    os.environ["TAVIMOR_REVIZER_ADJUDICATES_TIMEOUT_MS"] = str(DEADLINE_MS)
    build = pathlib.Path(os.environ.get("REVIZER_BUILD_DIR") or ROOT / "build" / "release")
    with ServerProcess([str(build / "tests" / "peers" / "revizer_test_server"), "--direct"]) as server:
        for calls in (0, 1, 1000):
            rates = [asyncio.run(rate(server.port, calls, args.seconds)) for _ in range(args.runs)]
            print(f"{calls:5d} calls waiting: {statistics.median(rates):6.2f} wake-ups/s "
                  f"(runs: {', '.join(f'{r:.2f}' for r in rates)})", flush=True)


if __name__ == "__main__":
    main()
