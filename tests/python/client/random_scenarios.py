"""Seeded scenarios against the randomized HTTP/2 peer (random_peer.py),
checked against the rules of the client's resends and reconnects on what
the peer and the callers recorded. Shared by test_peer_random.py and
bench/python/random_peers.py. The rules are in docs/reconnects.md; each
check below names the section it holds the client to, and says only how it
measures it.

A scenario follows from its seed alone (random_plans.py). The peer runs in
a child process, so that it shares no interpreter lock with the client's
callers; they call back to back, each call with an event id of its own,
after the scenario's first calls (its prelude, some cancelled) where it
has one.
From the peer's record: each call's arrivals, and of each one whether the
server processed it, refused it, disowned it by a GOAWAY after reading it,
or turned it away unread (#connections-turned-away-unread: above a first
GOAWAY(0) sent before the acknowledgment of the client's SETTINGS); its
read hand-backs are those refused or disowned. The first read hand-back
sends a call again at once (its transparent resend); its read heads from
the third on are its further heads, which draw on the resend budget
(#resends).
Heads whose request never came whole (the client stops sending a
stream's body once a GOAWAY disowns it) name no call: a call open while a
connection disowned such heads may have had one read hand-back more than
the peer saw, counted in its favour. Then the checks (random_checks.py):

  sends-per-call    #resends, #request-heads, over the arrivals of each
                    event id: a call goes again only after a head the
                    server did not process, and never after the server
                    refused it after its transparent resend; so it reaches
                    the server at most twice, plus once per further head
                    (which resend-budget bounds), plus once per turn-away
                    unread (two arrivals on different connections within
                    SLACK are taken in either order: the peer's stamps
                    cannot tell)
  processed-twice   no event id processed twice (the peer honours its
                    GOAWAY): only requests never processed go again
                    (#resends)
  connections       #connections-without-an-answer, #cost, in every
                    interval without an answer: the backoff steps that fit
                    in it at their shortest, the connections in it but the
                    last that kept a call and had failed none when the next
                    one was accepted, and those that may have cost nothing
                    for having been opened before the latest connection
                    that cost stopped taking calls (Checker.spared)
  failed-at-once    #waiting: no call fails "revizer unavailable" without
                    reaching the peer while a connection that had answered,
                    and has not since gone away, ended or broken, was open
                    all along
  answered-failed   #answers: no call fails whose complete answer was
                    written well before its deadline (and before its
                    connection ended or broke)
  late-end          no call ends later than its deadline + 100 ms
  liveness          #invariants, liveness "by the transparent resend",
                    #waiting: where every connection's plan works
                    (Plan.works, its answers due well within the deadline;
                    connections that by their plan hand back every call they
                    do not answer aside, Scenario.hands_back; and not a
                    server that keeps a few calls per connection with more
                    calls open at once than BUDGET connections given their
                    share take, Checker.beyond_capacity: how fast its
                    connections turn over is no rule's), every call
                    succeeds (or was cancelled) but those the server
                    refused after their transparent resend (#resends: they
                    fail by rule), those the server held unprocessed until
                    no answer could come in time, those that timed out
                    waiting (from their
                    start or latest hand-back) while two connections that
                    kept few may have been remembered together
                    (Checker.pattern_may_stand: each new connection is then
                    given what they kept and one more until its answers
                    come, #connections-that-keep-few), those whose last
                    arrival came too late
                    for its answer to be due well before the deadline
                    unless from their latest hand-back on a connection that
                    keeps all it is given could have answered them in time
                    (Checker.keeper_in_time), and those whose next head drew
                    on the resend budget (read and handed back twice) while
                    it may have had no room for them (Checker.held_by_budget:
                    the reserve plus twice the calls that surely paid in
                    the window and were surely seen to, less every further
                    head that may be in it, is none at the hand-back or just
                    after a further head meanwhile): #resend-budget, the
                    budget's room grows by what the server answers or keeps
                    by a GOAWAY naming it, and by nothing else
  resent-at-once    #invariants, liveness, against a client that sends
                    each unprocessed call again once and at once (gRPC's
                    transparent retry), against every server: no call
                    fails by its deadline, never sent or handed back (at
                    most once but for turn-aways unread), while at its
                    start or its latest hand-back a connection that keeps
                    all it is given (it answers all, or keeps all until its
                    age; PINGs answered at once; room for every call at
                    once) was open or being accepted (CONNECT_SLACK) and,
                    sent there once its SETTINGS and acknowledgment were
                    out (plus SLACK, and HEAD_TIME for each call that may
                    be open at once: the peer reads a burst one head at a
                    time), would have answered it well before its
                    deadline, unless it went again as soon and a
                    connection kept it (which connection answers in time is
                    the server's to say), or a pattern of keeping few may
                    have stood meanwhile (as liveness). Connections are the
                    client's own, so one the pacing held back excuses the
                    call
  passed-over       #order, FIFO unless FIFO would make calls late, against
                    every server: no call handed back fails by its deadline
                    without going again while a call first sent after it
                    (on another connection: arrived SLACK later) and
                    handed back after it (by SLACK) went again at a
                    moment when the answer that call got would, in its
                    place, have come well before the passed-over call's
                    deadline; unless the server was overloaded then: the
                    oldest call waiting (never sent or handed back, SLACK
                    either way) had less time left than the longest answer
                    of the deadline before, plus ANSWER_MARGIN and SLACK
  idle              #waiting, "without using the processor": while calls
                    wait and nothing happens (no request arriving, nothing
                    the peer sends or does, no call starting, ending or
                    reaching its deadline, a call open; from TRIM after
                    each such event, and once the client has taken up the
                    calls started and handed back, PER_CALL each), over any
                    LEAST_WAIT of such windows the module's own threads
                    wake at most WAKE_RATE times a second, and none runs on
                    without sleeping (module_threads.py): no timer fires
                    over and over and no thread spins while calls wait.
                    Figures of its threads alone, sampled from /proc: the
                    callers' loop, the client's creation and close and the
                    collector never count
  connect           #connections-turned-away-unread, and
                    connection.md#made: on a later connection whose
                    SETTINGS acknowledgment is late or never comes, a call
                    waiting when its SETTINGS went out arrives (there or
                    elsewhere) within CONNECT_SLACK of them, and before the
                    acknowledgment, unless the call ended first, the
                    connection stopped taking calls by then (a GOAWAY, its
                    end, an undecodable head), the connection was held to
                    one call until acknowledged
                    (Checker.one_until_acknowledged), or to its share while
                    a pattern of keeping few may have stood
                    (#connections-that-keep-few,
                    Checker.pattern_may_stand), and one went, or the
                    call's next head drew on the resend budget while it may
                    have had no room (Checker.budget_spent, the room as
                    liveness counts it); and the client connects (one of
                    five tries, each on the next connection)
  resend-budget     #resend-budget, #bounds, against every server: at each
                    further request head, the further heads of the
                    HEADS_WINDOW ending with it (but those turned away
                    unread, which give back what they drew) are at most
                    RESERVE plus PER_PAID times the calls that may have
                    paid over PAID_WINDOW, each once (#kept-calls: at its
                    first answer head on any connection, to the call open
                    or ended by the client, or at the first GOAWAY whose
                    last stream id, not 2^31-1, named one of its streams
                    while open and unanswered; SLACK either way in its
                    favour); but for the heads that went beyond the room one
                    at a time while no open stream could still pay (none by
                    the peer's record, Checker.nothing_may_pay; none before
                    it in the same read; the one before it so had paid or
                    ended)
  probes            #resend-budget (fed by what the server did with the
                    calls, never by probes), connection.md#liveness,
                    against every server that
                    answered: the client's PINGs and empty SETTINGS frames
                    after its first SETTINGS, on every connection, are at
                    most PROBES_PER_ANSWER per answered call, besides one
                    PING per call that timed out open on a connection (its
                    liveness PING)

Times are the peer's and the callers' time.monotonic(), one clock
system-wide. A peer's stamp and the client's knowledge of the same thing are a
little apart (a busy core delays either side): SLACK covers that, scaled
with the rest of the bounds under the sanitizer, always in the client's
favour. The bounds that hold the client to a time (answered-failed,
late-end, liveness, resent-at-once, passed-over, connect) also allow for
the longest stall that a thread or a task of its loop doing nothing but
sleep saw in the peer's process at the time (stall_watch.py): with the run pinned to one core shared with
other work, the client can be kept from running for a few hundred
milliseconds, which says nothing of its rules. For the same reason an idle
window begins after a stall that holds the client from taking up the event
before it. Late-end also allows for the callers' own loop being late to take
up an end (stall_watch.watch_loop): a step that resumes hundreds of callers
one after another. No check
compares an amount of CPU time with a budget: a slower or busier machine
stretches the time the client needs; how often its threads wake while it
has nothing to do, and whether one runs on without sleeping, it does not
change.
"""

import asyncio
import contextlib
import multiprocessing
import os
import sys
import time
from concurrent.futures import ProcessPoolExecutor
from dataclasses import dataclass, field

from client_support import ROOT, TOKEN, event
from peer_process import ServerProcess
from random_peer import PeerLog
from module_threads import ThreadSampler
from random_checks import CANCELLED, INVARIANTS, Checker  # noqa: F401 (INVARIANTS: the bench's)
from random_plans import Scenario, draw_scenario
from stall_watch import watch_loop
from tavimor_revizer_client import RevizerClient

TIMEOUT_VARIABLE = "TAVIMOR_REVIZER_ADJUDICATES_TIMEOUT_MS"
BACKOFF_VARIABLE = "_TAVIMOR_TEST_BACKOFF_BASE_MS"
BACKOFF_BASE_MS = 50
# The runner's own bound on a call past its deadline: a call still open then
# is recorded as never ending (and breaks late-end).
CALL_BOUND = 5.0
# Seconds a child may take over a scenario, once the one before is in: far
# more than the calls, the last deadline and the peer's stop.
SCENARIO_BOUND = 60.0
# Seconds the peer's child may take to print its log once asked.
LOG_BOUND = 20.0
PEERS = ROOT / "tests" / "peers"


# --- running one ----------------------------------------------------------------


@dataclass
class Call:
    caller: int
    event_id: str
    start: float
    end: float | None  # None: still open at the runner's bound
    outcome: str  # "ok" or the error's text


@dataclass
class Run:
    scenario: Scenario
    started: float
    calls: list
    log: object  # random_peer.PeerLog
    first_connection: int  # the client's first; those before failed its connect
    # (time.monotonic(), Usage) of the module's threads (module_threads.py)
    # from the client's creation until the calls were done
    samples: list
    finished: float  # when the last call was done
    bound: float  # seconds a call was awaited at most (one open then: cancelled)
    connect_error: str | None = None  # the client's connect failed every attempt
    # [(time woken, seconds late)] of a task of the callers' loop that only
    # sleeps: how long that loop was too busy (resuming other callers) to
    # take up a call's end
    loop_stalls: list = field(default_factory=list)
    # (start, end) of the collector's long runs meanwhile (module_threads.py)
    collections: list = field(default_factory=list)


@contextlib.contextmanager
def environment(**variables):
    saved = {name: os.environ.get(name) for name in variables}
    os.environ.update(variables)
    try:
        yield
    finally:
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


async def prelude_calls(client, scenario, bound):
    """The scenario's first calls, all at once: its first `cancelled`
    cancelled by their callers `cancel_ms` after they began."""

    async def one(call):
        request = event("random", event_id=call.event_id)
        # Its deadline counts from the call, and a task starts when the loop
        # comes to it: hundreds of them take a slow interpreter a second.
        call.start = time.monotonic()
        try:
            await asyncio.wait_for(client.adjudicate(request), bound)
            call.outcome = "ok"
        except TimeoutError:
            call.outcome = f"still open {bound:.1f} s after it began"
            return
        except RuntimeError as error:
            call.outcome = str(error)
        call.end = time.monotonic()

    calls = [Call(-1, f"p-{n}", time.monotonic(), None, "") for n in range(scenario.prelude)]
    tasks = [asyncio.ensure_future(one(call)) for call in calls]
    if scenario.cancelled:
        await asyncio.sleep(scenario.cancel_ms / 1000)
        for task in tasks[:scenario.cancelled]:
            task.cancel()
    for call, task in zip(calls, tasks):
        try:
            await task
        except asyncio.CancelledError:
            call.outcome, call.end = CANCELLED, time.monotonic()
    return calls


async def make_calls(client, scenario, bound, loop_stalls):
    first = await prelude_calls(client, scenario, bound) if scenario.prelude else []
    finish = time.monotonic() + scenario.duration

    async def caller(number):
        calls = []
        while time.monotonic() < finish:
            call = Call(number, f"{number}-{len(calls)}", time.monotonic(), None, "")
            request = event("random", event_id=call.event_id)
            call.start = time.monotonic()
            try:
                await asyncio.wait_for(client.adjudicate(request), bound)
                call.outcome = "ok"
            except TimeoutError:
                call.outcome = f"still open {bound:.1f} s after it began"
                calls.append(call)
                continue
            except RuntimeError as error:
                call.outcome = str(error)
            call.end = time.monotonic()
            calls.append(call)
        return calls

    # The callers' loop is late when a step of it takes long: hundreds of
    # callers whose calls end at one deadline are resumed one after another,
    # and under the debug interpreter each costs milliseconds. Late-end allows
    # for it as for a stall of the peer: the client's own threads are not in
    # this loop, so a client late to end a call still shows.
    watch = asyncio.create_task(watch_loop(loop_stalls))
    try:
        per_caller = await asyncio.gather(*(caller(n) for n in range(scenario.callers)))
    finally:
        watch.cancel()
    return first + [call for calls in per_caller for call in calls]


def connected_client(port, attempts=5):
    """A client of the peer on `port`, and when its connect began. The
    connect needs the server's SETTINGS, which a connection ended at once
    may not let it read on a busy machine: such a connect is made again, by
    a new client (on the next connection and its plan)."""
    for attempt in range(attempts):
        began = time.monotonic()
        try:
            return RevizerClient(f"http://127.0.0.1:{port}", TOKEN), began
        except RuntimeError as error:
            if not str(error).startswith("Failed to connect") or attempt == attempts - 1:
                raise


def run_scenario(seed, backoff_base_ms=BACKOFF_BASE_MS, scale=1.0):
    scenario = draw_scenario(seed)
    bound = scenario.deadline_ms / 1000 + CALL_BOUND * scale
    with ServerProcess([sys.executable, str(PEERS / "random_peer.py"), "--seed", str(seed)]) as peer:
        with environment(**{TIMEOUT_VARIABLE: str(scenario.deadline_ms), BACKOFF_VARIABLE: str(backoff_base_ms)}):
            connect_error = None
            try:
                client, connecting = connected_client(peer.port)
            except RuntimeError as error:
                # A client that waits for more than the server's SETTINGS
                # may never connect: the connect check reports it.
                if not str(error).startswith("Failed to connect"):
                    raise
                client, connecting, connect_error = None, float("inf"), str(error)
            started = time.monotonic()
            with ThreadSampler() as sampler:
                loop_stalls = []
                calls = asyncio.run(make_calls(client, scenario, bound, loop_stalls)) if client is not None else []
                finished = time.monotonic()
            del client
        peer.close_stdin()
        line = peer.read_line(timeout=LOG_BOUND * scale)
    if line is None:
        raise RuntimeError(f"the peer of seed {seed} printed no log")
    log = PeerLog.from_json(line)
    # Connections accepted before the client's own connect began were
    # those of connects that failed.
    first = next((c.index for c in log.connections if c.accepted >= connecting), len(log.connections))
    return Run(scenario, started, calls, log, first, sampler.samples, finished, bound, connect_error, loop_stalls,
               sampler.collections)


# --- the checks -------------------------------------------------------------------


# --- results and reports ----------------------------------------------------------


@dataclass
class Result:
    seed: int
    violations: list
    report: str  # empty when nothing was violated
    calls: int = 0
    ok: int = 0
    connections: int = 0
    arrivals: int = 0
    seconds: float = 0.0
    invariants: dict = field(default_factory=dict)  # name -> count
    overrun: float = float("-inf")  # seconds the latest call ended past its deadline
    stall: float = 0.0  # the longest stall the peer's process saw (stall_watch.py)
    # The idle check's figures over its busiest stretch of windows in which
    # calls waited (None: no such stretch): the module's threads' wake-ups a
    # second, and the shares of the time their busiest was runnable and on a
    # core; and the windows.
    idle_wake_rate: float | None = None
    idle_runnable: float | None = None
    idle_on_core: float | None = None
    idle_windows: int = 0


def connections_text(run, at):
    """Every connection's plan: one line each, with what it did, or for many
    connections one line per plan with the connections that had it."""
    connections = run.log.connections
    if len(connections) <= 30:
        lines = []
        for c in connections:
            did = [f"accepted {at(c.accepted)}", f"SETTINGS out {at(c.settings_at)}"]
            if c.ack_at is None or c.ack_at - c.settings_at > 0.02:
                did.append(f"ack out {at(c.ack_at)}")
            did.append(f"{len(c.answers)} answer(s)")
            did += [f"goaway(last={last}) {at(t)}" for t, last in c.goaways]
            if c.broken_at is not None:
                did.append(f"undecodable head {at(c.broken_at)}")
            if c.failed_at is not None:
                did.append(f"failed a kept call {at(c.failed_at)}")
            if c.ended_at is not None:
                did.append(f"{c.ending} {at(c.ended_at)}")
            lines.append(f"  #{c.index}: {c.line}  [{', '.join(did)}]")
        return "\n".join(lines)
    by_plan = {}
    for c in connections:
        by_plan.setdefault(c.line, []).append(c.index)
    return "\n".join(f"  {len(indices)} connections (#{', #'.join(map(str, indices[:6]))}"
                     f"{', ...' if len(indices) > 6 else ''}): {line}" for line, indices in by_plan.items())


def idle_text(result):
    if result.idle_wake_rate is None:
        return "no window of calls waiting idle"
    return (f"the module's threads at most {result.idle_wake_rate:.0f} wake-ups a second, the busiest runnable "
            f"{result.idle_runnable:.1%} of the time and on a core {result.idle_on_core:.1%}, over "
            f"{result.idle_windows} window(s) of calls waiting idle")


def check_seed(seed, backoff_base_ms=BACKOFF_BASE_MS, scale=1.0, most=5):
    """Runs the scenario of `seed` and checks it; the report shows at most
    `most` violations of each invariant."""
    began = time.monotonic()
    run = run_scenario(seed, backoff_base_ms, scale)
    checker = Checker(run, backoff_base_ms, scale)
    violations = list(checker.violations())
    result = Result(seed, violations, "", calls=len(run.calls), ok=sum(c.outcome == "ok" for c in run.calls),
                    connections=len(run.log.connections) - run.first_connection,
                    seconds=time.monotonic() - began)
    result.overrun = max((c.end - c.start - checker.deadline for c in run.calls if c.end is not None),
                         default=result.overrun)
    result.stall = max((late for _, late in run.log.stalls), default=0.0)
    result.arrivals = sum(len(them) for them in run.log.arrivals.values())
    windows = checker.quiet_windows()
    worst = checker.busiest(windows)
    result.idle_windows = len(windows)
    if worst is not None:
        result.idle_wake_rate = worst.wake_rate
        result.idle_runnable, result.idle_on_core = worst.shares(worst.busiest_thread)
    for v in violations:
        result.invariants[v.invariant] = result.invariants.get(v.invariant, 0) + 1
    if violations:
        shown = []
        for name, count in result.invariants.items():
            shown += [f"  {name}: {v.evidence}" for v in violations if v.invariant == name][:most]
            if count > most:
                shown.append(f"  {name}: ... {count - most} more")
        result.report = "\n".join([
            run.scenario.line(),
            f"  {result.calls} calls, {result.ok} ok, {result.connections} connections; "
            f"stalls of up to {result.stall * 1000:.0f} ms; {idle_text(result)}",
            *shown,
            "  connections:" + (f" (before #{run.first_connection}, connects that failed)"
                                if run.first_connection else ""),
            connections_text(run, checker.at),
        ])
    return result


def worker_pool(jobs):
    """Child interpreters for check_seeds: spawned, not forked, so that none
    inherits a client's threads."""
    return ProcessPoolExecutor(jobs, mp_context=multiprocessing.get_context("spawn"))


def check_seeds(seeds, pool=None, backoff_base_ms=BACKOFF_BASE_MS, scale=1.0):
    """Yields each seed's Result in order: one after another here, or as
    many at a time as `pool` (a worker_pool) has workers."""
    if pool is None:
        for seed in seeds:
            yield check_seed(seed, backoff_base_ms, scale)
        return
    futures = [pool.submit(check_seed, seed, backoff_base_ms, scale) for seed in seeds]
    try:
        for future in futures:
            yield future.result(timeout=SCENARIO_BOUND * scale)
    finally:
        for future in futures:
            future.cancel()
