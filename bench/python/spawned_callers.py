"""The callers of a bench run in a child process of their own, spawned (a
fresh interpreter, not a fork holding the peer's threads), so that the CPU
time that process uses over the run is the client's alone: the peer stays
in the parent. The child takes its own rusage (every thread) around the
run, then around an idle run of the same wall time with nothing to do (the
baseline of the interpreter and the client's idle threads), and sends the
call log back.

    outcome = run_spawned(Plan("revizer client", port, callers=5, stagger=0.15, ...), bound=30)
"""

import asyncio
import itertools
import multiprocessing
import resource
import threading
import time
from dataclasses import dataclass

from real_peers_load import NumberedCallLog, error_text, grpc_aio_client, our_client
from real_peers_processes import HarnessError

STOP_SECONDS = 10  # for the child to exit once it has sent its outcome


@dataclass
class Plan:
    client: str  # "revizer client" or "grpc.aio"
    port: int
    deadline_ms: int
    callers: int
    stagger: float  # seconds between one caller's start and the next one's
    seconds: float | None  # calls go on back to back until then; None: one call per caller
    bound: float  # seconds a call is awaited at most, then given up
    given_up: str  # the error of a call given up


@dataclass
class Outcome:
    log: NumberedCallLog
    started: float  # when the callers began (the system-wide monotonic clock)
    wall: float  # seconds of the measured run: the connect, the calls, the close
    user: float  # CPU seconds of the child over it
    system: float
    idle: float  # CPU seconds of the same child over an idle run as long
    by_second: list  # CPU seconds of the child in each whole second of the run

    @property
    def cpu(self):
        return self.user + self.system


def make_client(plan):
    if plan.client == "grpc.aio":
        return grpc_aio_client(plan.port, plan.deadline_ms / 1000)
    return our_client(f"http://127.0.0.1:{plan.port}")


async def staggered(call, plan):
    """`plan.callers` callers, each started `plan.stagger` after the one
    before, make one call each, or calls back to back for `plan.seconds`."""
    log = NumberedCallLog()
    numbers = itertools.count()
    end = None if plan.seconds is None else time.monotonic() + plan.seconds

    async def caller(index):
        await asyncio.sleep(index * plan.stagger)
        made = 0
        while made == 0 or (end is not None and time.monotonic() < end):
            made += 1
            number = next(numbers)
            start = time.monotonic()
            error = None
            try:
                await asyncio.wait_for(call(number), plan.bound)
            except TimeoutError:
                error = plan.given_up
            except Exception as failure:  # noqa: BLE001 - every failure is a figure
                error = error_text(failure, [plan.port])
            log.add(number, start, time.monotonic(), error)

    # Each caller's last call starts before the end and is bounded.
    whole = plan.callers * plan.stagger + (plan.seconds or 0) + plan.bound + 5
    await asyncio.wait_for(asyncio.gather(*(caller(i) for i in range(plan.callers))), whole)
    return log


async def load(plan):
    async with make_client(plan) as call:
        started = time.monotonic()
        return started, await staggered(call, plan)


async def callers_here(plan):
    """The plan's calls in this process (no CPU figures): the log."""
    return (await load(plan))[1]


def cpu_now():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime, usage.ru_stime


def cpu_by_second(began, done, into):
    """Appends the process's CPU seconds in each whole second from `began`
    to `into` until `done` is set (a thread of its own: a busy event loop
    would read late)."""
    last = sum(cpu_now())
    tick = began
    while True:
        tick += 1
        if done.wait(max(0.0, tick - time.monotonic())):
            return
        now = sum(cpu_now())
        into.append(now - last)
        last = now


def run_plan(plan):
    """In the child: the run, then the idle one, each between two readings
    of the process's own CPU time."""
    import grpc  # noqa: F401 - imported before the clock starts, as the client module is

    import tavimor_revizer_client  # noqa: F401

    user, system = cpu_now()
    began = time.monotonic()
    by_second, done = [], threading.Event()
    sampler = threading.Thread(target=cpu_by_second, args=(began, done, by_second), daemon=True)
    sampler.start()
    try:
        started, log = asyncio.run(load(plan))
    finally:
        done.set()
        sampler.join(5)
    wall = time.monotonic() - began
    after_user, after_system = cpu_now()
    asyncio.run(asyncio.sleep(wall))
    idle_user, idle_system = cpu_now()
    return Outcome(log, started, wall, after_user - user, after_system - system,
                   idle_user + idle_system - after_user - after_system, by_second)


def child_main(plan, pipe):
    try:
        outcome = ("ok", run_plan(plan))
    except Exception as error:  # noqa: BLE001 - reported to the parent, which stops the bench
        outcome = ("error", f"{type(error).__name__}: {error}")
    pipe.send(outcome)
    pipe.close()


def run_spawned(plan, bound):
    """Runs `plan` in a spawned child and returns its Outcome; a child that
    sends none within `bound` seconds is killed (by its id)."""
    context = multiprocessing.get_context("spawn")
    receiver, sender = context.Pipe(duplex=False)
    child = context.Process(target=child_main, args=(plan, sender), name="spawned-callers")
    child.start()
    sender.close()
    try:
        if not receiver.poll(bound):
            raise HarnessError(f"the callers' process sent no outcome within {bound:g} s")
        try:
            status, value = receiver.recv()
        except EOFError:
            raise HarnessError(f"the callers' process ended without an outcome (exit status "
                               f"{child.exitcode})") from None
    finally:
        receiver.close()
        child.join(STOP_SECONDS)
        if child.is_alive():
            child.kill()
            child.join(STOP_SECONDS)
    if status != "ok":
        raise HarnessError(f"the callers' process failed: {value}")
    return value
