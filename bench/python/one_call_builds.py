"""One call at a time through two builds of the module loaded side by side in
one process, on the same gRPC C++ server (revizer_test_server --direct), in
rounds ordered A B B A, then B A A B, and so on: the drift of a busy machine
falls on both builds alike. Each round makes CALLS calls through one build
and notes its median time and the process's CPU time per call.

    .venv/bin/python bench/python/one_call_builds.py BUILD_A BUILD_B
        [--labels A,B] [--rounds 8] [--calls 2000]

The order in which the two modules are loaded moves the figures by a few
per cent (seen either way round): run it twice, each build first once.

BUILD is a build directory (its python_pkg/ holds the module); the server is
this checkout's build/release's unless REVIZER_BUILD_DIR names another. It
prints each round, then per build the median over rounds and B's change
from A with the rounds in which B was slower. With --calls-only N it makes N
calls through BUILD_A alone and prints nothing else (for strace -c, with
--port of a server started apart, so that its system calls are not traced).
"""

import argparse
import asyncio
import contextlib
import importlib.machinery
import importlib.util
import os
import pathlib
import statistics
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "peers"))
sys.path.insert(0, str(ROOT / "bench" / "python"))

from peer_process import ServerProcess  # noqa: E402

TOKEN = "bench-token"


def load_module(build, alias):
    """The module of `build`, under `alias` in sys.modules: each build's copy
    has its own runtime and threads."""
    path = next((pathlib.Path(build) / "python_pkg").glob("tavimor_revizer_client.cpython-*.so"))
    loader = importlib.machinery.ExtensionFileLoader("tavimor_revizer_client", str(path))
    found = importlib.util.spec_from_file_location("tavimor_revizer_client", path, loader=loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    sys.modules[alias] = module
    return module


async def one_at_a_time(client, event, calls):
    """(median seconds per call, CPU seconds per call)."""
    times = []
    cpu = time.process_time()
    for _ in range(calls):
        start = time.perf_counter()
        await client.adjudicate(event)
        times.append(time.perf_counter() - start)
    return statistics.median(times), (time.process_time() - cpu) / calls


async def main(args):
    server_dir = pathlib.Path(os.environ.get("REVIZER_BUILD_DIR") or ROOT / "build" / "release")
    labels = args.labels.split(",")
    modules = [load_module(args.build_a, "tavimor_revizer_client")]  # the one bench_event imports
    from bench_event import TOOL_CALL_EVENT

    if args.calls_only is None:
        modules.append(load_module(args.build_b, "revizer_b"))
    with contextlib.ExitStack() as stack:
        if args.port is None:
            argv = [str(server_dir / "tests" / "peers" / "revizer_test_server"), "--direct"]
            args.port = stack.enter_context(ServerProcess(argv)).port
        endpoint = f"http://127.0.0.1:{args.port}"
        clients = [m.RevizerClient(endpoint, TOKEN) for m in modules]
        events = [m.Event.from_dict(TOOL_CALL_EVENT) for m in modules]
        if args.calls_only is not None:
            await one_at_a_time(clients[0], events[0], args.calls_only)
            return
        for client, event in zip(clients, events):
            await one_at_a_time(client, event, args.calls // 4)  # warm up
        figures = {0: [], 1: []}
        for round_number in range(args.rounds):
            order = (0, 1, 1, 0) if round_number % 2 == 0 else (1, 0, 0, 1)
            runs = {0: [], 1: []}
            for which in order:
                runs[which].append(await one_at_a_time(clients[which], events[which], args.calls // 2))
            line = []
            for which in (0, 1):
                p50 = statistics.mean(r[0] for r in runs[which])
                cpu = statistics.mean(r[1] for r in runs[which])
                figures[which].append((p50, cpu))
                line.append(f"{labels[which]} p50 {p50 * 1e6:7.1f} us cpu {cpu * 1e6:7.1f} us/call")
            print(f"round {round_number + 1} ({''.join('AB'[w] for w in order)}): " + "   ".join(line), flush=True)
    for index, name in ((0, "p50"), (1, "cpu per call")):
        a = [f[index] for f in figures[0]]
        b = [f[index] for f in figures[1]]
        slower = sum(y > x for x, y in zip(a, b))
        ratios = sorted(y / x for x, y in zip(a, b))
        print(f"{name}: {labels[0]} {statistics.median(a) * 1e6:.1f} us, {labels[1]} {statistics.median(b) * 1e6:.1f} us; "
              f"{labels[1]}/{labels[0]} per round: median {statistics.median(ratios):.3f} "
              f"(range {ratios[0]:.3f}-{ratios[-1]:.3f}), {labels[1]} slower in {slower} of {len(a)} rounds")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_a")
    parser.add_argument("build_b", nargs="?")
    parser.add_argument("--labels", default="A,B")
    parser.add_argument("--rounds", type=int, default=8)
    parser.add_argument("--calls", type=int, default=2000, help="calls per build per round")
    parser.add_argument("--calls-only", type=int, help="only this many calls through BUILD_A")
    parser.add_argument("--port", type=int, help="a server already listening on 127.0.0.1 (none started)")
    arguments = parser.parse_args()
    if arguments.calls_only is None and arguments.build_b is None:
        parser.error("give BUILD_B, or --calls-only")
    asyncio.run(main(arguments))
