"""The process around the calls: interpreter exit while answers arrive
(every way a script ends, calls from the main thread and from daemon
threads), the release of a call's Python objects as soon as it ends, memory
that stays flat while loops are closed with calls pending, and cancelled
connects that park no threads. Each case runs in a child interpreter."""

import os
import subprocess
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor

import pytest

from client_support import SANITIZED, child_env, endpoint, run_child

# Ways a script ends, with the exit status and whether stderr holds the
# traceback of the unhandled exception.
ENDINGS = {
    "sys.exit": ("sys.exit(3)", 3),
    "unhandled exception": ("raise ValueError('bye')", 1),
    "end of script": ("pass", 0),
    "os._exit": ("os._exit(5)", 5),
}

# 200 calls whose answers arrive over the first 40 ms after the script starts
# to end, from a loop that stays open (main thread) or keeps running (daemon
# thread). The main thread's loop is left open on purpose: a debug
# interpreter (python3.14d), which ignores no warning by default, would say
# so on stderr as the loop is collected, hence the filter for that one.
EXIT_SCRIPT = """
import asyncio, os, sys, threading, time, warnings
warnings.filterwarnings("ignore", "unclosed event loop", ResourceWarning)
from client_support import event
from tavimor_revizer_client import RevizerClient

client = RevizerClient({ep!r}, "t")
calls = [event(f"behave:delay-ms:{{20 + i % 40}}") for i in range(200)]

async def start():
    return [client.adjudicate(e) for e in calls]

if {daemon}:
    started = threading.Event()
    async def serve():
        futures = await start()
        started.set()
        await asyncio.Event().wait()
    threading.Thread(target=lambda: asyncio.run(serve()), daemon=True).start()
    started.wait()
else:
    loop = asyncio.new_event_loop()
    futures = loop.run_until_complete(start())
time.sleep(0.02)
{ending}
"""

RUNS_PER_CASE = 25


def run_exit_script(code, tmp_path):
    done = subprocess.run([sys.executable, "-c", code], env=child_env(tmp_path), capture_output=True, text=True,
                          timeout=60)
    return done.returncode, done.stderr


@pytest.mark.parametrize("daemon", [False, True], ids=["main thread", "daemon thread"])
@pytest.mark.parametrize("ending", ENDINGS)
def test_exit_while_answers_arrive(cpp_server, tmp_path, ending, daemon):
    statement, status = ENDINGS[ending]
    code = textwrap.dedent(EXIT_SCRIPT).format(ep=endpoint(cpp_server), daemon=daemon, ending=statement)
    with ThreadPoolExecutor(4) as pool:
        outcomes = list(pool.map(lambda _: run_exit_script(code, tmp_path), range(RUNS_PER_CASE)))
    traceback_tail = "ValueError: bye\n" if status == 1 else ""
    bad = [(rc, err) for rc, err in outcomes if rc != status or not err.endswith(traceback_tail)
           or (not traceback_tail and err)]
    assert bad == []


# The loop of asyncio.run(), gone after it returns and a gc.collect(), with
# no further call into the module (the release must not wait for one).
RELEASE = """
import asyncio, gc, sys, time, weakref
from client_support import event, report
from tavimor_revizer_client import RevizerClient

client = RevizerClient({ep!r}, "t")
sys.unraisablehook = lambda unraisable: None  # would keep the exception, and so the loop
loops = {{}}

async def answered():
    await client.adjudicate(event())

async def cancelled():
    task = asyncio.ensure_future(client.adjudicate(event("behave:never-answer")))
    await asyncio.sleep(0.05)
    task.cancel()

async def pending_at_the_end():
    async def waiter():
        await client.adjudicate(event("behave:never-answer"))
    asyncio.create_task(waiter())  # asyncio.run cancels it
    await asyncio.sleep(0.05)

def closed_before_the_answer():
    loop = asyncio.new_event_loop()
    async def start():
        return client.adjudicate(event("behave:delay-ms:100"))
    loop.run_until_complete(start())
    loop.close()
    loops["closed before the answer"] = weakref.ref(loop)

def captured(name, main):
    async def run():
        loops[name] = weakref.ref(asyncio.get_running_loop())
        await main()
    asyncio.run(run())

if {case!r} == "closed before the answer":
    closed_before_the_answer()
else:
    captured({case!r}, {{"answered": answered, "cancelled": cancelled, "pending at the end": pending_at_the_end}}[{case!r}])

deadline = time.monotonic() + 5
while time.monotonic() < deadline and any(ref() is not None for ref in loops.values()):
    time.sleep(0.05)
    gc.collect()
report(sorted(name for name, ref in loops.items() if ref() is not None))
"""


@pytest.mark.parametrize("case", ["answered", "cancelled", "pending at the end", "closed before the answer"])
def test_a_call_releases_its_loop_when_it_ends(cpp_server, tmp_path, case):
    # One case per process: a later call into the module would release what
    # an earlier one left behind.
    assert run_child(RELEASE.format(ep=endpoint(cpp_server), case=case), tmp_path) == []


# Rounds of 8 threads, each closing its own loop with 32 calls pending whose
# answers arrive after the close.
CLOSED_LOOPS = """
import asyncio, gc, sys, threading, time
from client_support import event, report
from tavimor_revizer_client import RevizerClient

client = RevizerClient({ep!r}, "t")
failed = [0]
def counted(unraisable):
    failed[0] += 1
sys.unraisablehook = counted

def rss_mb():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) // 1024 for line in status if line.startswith("VmRSS"))

def closed_loop():
    loop = asyncio.new_event_loop()
    async def start():
        return [client.adjudicate(event("behave:delay-ms:30")) for _ in range(32)]
    loop.run_until_complete(start())
    loop.close()

started = [0]

def rounds(n):
    for _ in range(n):
        threads = [threading.Thread(target=closed_loop) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        started[0] += 8 * 32
        # The next round once this one's answers have come, or nothing more
        # came for 200 ms: on a slow or busy machine rounds at a fixed pace
        # would pile up calls in flight, which grows like a leak.
        last, since = failed[0], time.monotonic()
        while failed[0] < started[0] and time.monotonic() - since < 0.2:
            time.sleep(0.005)
            if failed[0] != last:
                last, since = failed[0], time.monotonic()

def settled_rss_mb():
    time.sleep(0.5)
    gc.collect()
    return rss_mb()

rounds(20)  # the first rounds make the process's caches and arenas
before = settled_rss_mb()
rounds(75)
middle = settled_rss_mb()
rounds(75)
report({{"first_mb": middle - before, "second_mb": settled_rss_mb() - middle, "failed": failed[0]}})
"""


# The sanitizer runtime (scripts/test --asan) holds freed memory back in its
# quarantine, so resident memory says nothing about leaks there.
@pytest.mark.skipif(SANITIZED, reason="resident memory under the sanitizer")
def test_closing_loops_with_calls_pending_keeps_memory_flat(cpp_server, tmp_path):
    found = run_child(CLOSED_LOOPS.format(ep=endpoint(cpp_server)), tmp_path, timeout=120)
    # Many hand-backs found their loop closed (the others reached it before
    # it closed; more of them on a slow build).
    assert found["failed"] > 170 * 256 // 4
    # 19,200 calls in each half of the measured rounds: a leak of their
    # objects would be a hundred megabytes or more in each, and one of each
    # call's future alone 14 MB. The first half may still grow the process's
    # arenas; the second is held to its bound (0 to 2 MB here, one core
    # shared with a busy loop included).
    assert found["second_mb"] < 10, found


CANCELLED_CONNECTS = """
import asyncio, os, random, threading, time
from client_support import report
from tavimor_revizer_client import RevizerClient

peak = [0]
done = threading.Event()
def watch():
    while not done.is_set():
        peak[0] = max(peak[0], len(os.listdir("/proc/self/task")))
        time.sleep(0.002)
threading.Thread(target=watch, daemon=True).start()

async def one():
    task = asyncio.ensure_future(RevizerClient.connect({ep!r}, "t"))
    await asyncio.sleep(random.uniform(0, 0.003))
    task.cancel()

async def main():
    for _ in range(5000 // 64):
        await asyncio.gather(*(one() for _ in range(64)), return_exceptions=True)

asyncio.run(main())
time.sleep(0.2)
done.set()
report(peak[0])
"""


def test_cancelled_connects_park_no_threads(cpp_server, tmp_path):
    # The descriptors of connects dropped mid-way are the channel's part;
    # this looks at threads alone.
    peak = run_child(CANCELLED_CONNECTS.format(ep=endpoint(cpp_server)), tmp_path, timeout=120,
                     TAVIMOR_RUNTIME_WORKER_THREADS="4")
    # main, watcher, 4 workers, the interpreter thread, name lookups: far
    # below one thread per pending connect.
    assert peak < 24
