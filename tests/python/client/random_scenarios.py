"""Seeded scenarios against the randomized HTTP/2 peer (random_peer.py), and
the bounds of the client's resends and reconnects checked on what the peer
and the callers recorded. Shared by test_peer_random.py and
bench/python/random_peers.py.

A scenario follows from its seed alone (random_plans.py). The peer runs in
a child process, so that it shares no interpreter lock with the client's
callers; they call back to back, each call with an event id of its own.
Then the checks:

  sends-per-call    arrivals of an event id <= 2 + the connections it arrived
                    on that answered a call
  processed-twice   no event id processed twice (the peer honours its GOAWAY)
  connections       in any interval without an answer, connections accepted
                    <= 3 + the backoff steps that fit in it at their shortest
                    + the connections settled in it that were slow rather
                    than failing (kept calls the client ended, failed none)
  failed-at-once    no call fails "revizer unavailable" without reaching the
                    peer while a connection that had answered, and has not
                    since gone away, ended or broken, was open all along
  answered-failed   no call fails whose complete answer was written well
                    before its deadline (and before its connection ended or
                    broke)
  late-end          no call ends later than its deadline + 100 ms

Times are the peer's and the callers' time.monotonic(), one clock
system-wide. A peer's stamp and the client's knowledge of the same thing are a
little apart (a busy core delays either side): SLACK covers that, scaled
with the rest of the bounds under the sanitizer. The two bounds that hold the
client to its deadline (answered-failed, late-end) also allow for the
longest stall that a thread doing nothing but sleep saw in the peer's
process at the time (stall_watch.py): with the run pinned to one core
shared with other work, the client can be kept from running for a few
hundred milliseconds, which says nothing of its rules.
"""

import asyncio
import bisect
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
from random_plans import Scenario, draw_scenario
from tavimor_revizer_client import RevizerClient

TIMEOUT_VARIABLE = "TAVIMOR_REVIZER_ADJUDICATES_TIMEOUT_MS"
BACKOFF_VARIABLE = "_TAVIMOR_TEST_BACKOFF_BASE_MS"
BACKOFF_BASE_MS = 50
BUDGET = 3
UNAVAILABLE = "Adjudication failed: revizer unavailable: "
INVARIANTS = ("sends-per-call", "processed-twice", "connections", "failed-at-once", "answered-failed", "late-end")

# Seconds, at time scale 1. A call may end this long after its deadline.
DEADLINE_GRACE = 0.1
# An answer "well before the deadline" was complete this long before it.
ANSWER_MARGIN = 0.1
# Between a stamp on one side and its effect on the other: an answer written
# and read, a connection attempted and accepted, closed and seen closed. A
# scheduling delay on one busy core, not a rule of the client's.
SLACK = 0.05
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


async def make_calls(client, scenario, bound):
    finish = time.monotonic() + scenario.duration

    async def caller(number):
        calls = []
        while time.monotonic() < finish:
            call = Call(number, f"{number}-{len(calls)}", time.monotonic(), None, "")
            try:
                await asyncio.wait_for(client.adjudicate(event("random", event_id=call.event_id)), bound)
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

    per_caller = await asyncio.gather(*(caller(n) for n in range(scenario.callers)))
    return [call for calls in per_caller for call in calls]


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
            client, connecting = connected_client(peer.port)
            started = time.monotonic()
            calls = asyncio.run(make_calls(client, scenario, bound))
        peer.close_stdin()
        line = peer.read_line(timeout=LOG_BOUND * scale)
    if line is None:
        raise RuntimeError(f"the peer of seed {seed} printed no log")
    log = PeerLog.from_json(line)
    # Connections accepted before the client's own connect began were
    # those of connects that failed.
    first = next((c.index for c in log.connections if c.accepted >= connecting), len(log.connections))
    return Run(scenario, started, calls, log, first)


# --- the checks -------------------------------------------------------------------


@dataclass(frozen=True)
class Violation:
    invariant: str
    evidence: str


def backoff_steps(seconds, base_ms):
    """How many backoff steps fit in `seconds` at their shortest (each spread
    by -20 %), one after another from the first."""
    steps, total = 0, 0.0
    while True:
        step = min(0.8 * base_ms / 1000 * 1.6 ** steps, 0.8 * 120)
        if total + step > seconds:
            return steps
        total += step
        steps += 1


def read_answers(connection):
    """The answers of `connection` the client could read: none after an
    undecodable head (a connection error: it reads no further)."""
    broken = connection.broken_at
    return [a for a in connection.answers if broken is None or a.head_at < broken]


class Checker:
    def __init__(self, run, backoff_base_ms, scale):
        self.run = run
        self.base_ms = backoff_base_ms
        self.scale = scale
        for connection in run.log.connections:
            connection.answers = read_answers(connection)
        self.connections = run.log.connections[run.first_connection:]
        self.arrivals = run.log.arrivals
        self.deadline = run.scenario.deadline_ms / 1000
        self.slack = SLACK * scale

    def at(self, stamp):
        if stamp is None:
            return "never"
        if stamp == float("inf"):
            return "the end"
        return f"{(stamp - self.run.started) * 1000:+.0f}ms"

    def arrivals_text(self, event_id):
        return ", ".join(f"#{a.connection} stream {a.stream} at {self.at(a.time)}"
                         f"{'' if a.processed else ' (unprocessed)'}" for a in self.arrivals[event_id])

    def answered(self, index):
        return bool(self.run.log.connections[index].answers)

    def stall_during(self, begin, end):
        """The longest a sleeping thread was kept waiting, of the stalls
        that overlap [begin, end]."""
        return max((late for woke, late in self.run.log.stalls if woke > begin and woke - late < end), default=0.0)

    def violations(self):
        for check in (self.sends_per_call, self.processed_twice, self.connections_paced, self.failed_at_once,
                      self.answered_failed, self.late_end):
            yield from check()

    def sends_per_call(self):
        for event_id, arrivals in self.arrivals.items():
            answering = {a.connection for a in arrivals if self.answered(a.connection)}
            if len(arrivals) > 2 + len(answering):
                yield Violation("sends-per-call", f"event {event_id} arrived {len(arrivals)} times "
                                f"({len(answering)} of those connections answered): {self.arrivals_text(event_id)}")

    def processed_twice(self):
        for event_id, arrivals in self.arrivals.items():
            if sum(a.processed for a in arrivals) > 1:
                yield Violation("processed-twice", f"event {event_id}: {self.arrivals_text(event_id)}")

    def slow_settled_at(self, c):
        """When a connection that was slow rather than failing was settled,
        or None: it answered nothing, kept calls that the client ended
        itself (their deadline, a cancel: streams at or below its last
        GOAWAY's last stream id that the client reset), and failed none (no
        refusal, reset, undecodable head, nor a kept call open when the
        server ended the connection). The client gives back what such a
        connection cost once none of its kept calls is open."""
        if c.answers or c.broken_at is not None or c.server_resets:
            return None
        last = c.goaways[-1][1] if c.goaways else float("inf")
        reset_at = {stream: t for t, stream in c.client_resets}
        kept = [a.stream for arrivals in self.arrivals.values() for a in arrivals
                if a.connection == c.index and a.processed and a.stream <= last]
        if not any(stream in reset_at for stream in kept):
            return None
        if c.ending in ("reset", "closed") and any(reset_at.get(s, float("inf")) > c.ended_at for s in kept):
            return None  # a kept call was lost with the connection
        return max(reset_at.get(s, c.ended_at or float("inf")) for s in kept)

    def connections_paced(self):
        answers = sorted(a.head_at for c in self.connections for a in c.answers)
        accepts = sorted((c.accepted, c.index) for c in self.connections)
        times = [t for t, _ in accepts]
        # Connections slow rather than failing give back what they cost.
        settled = sorted(t for c in self.connections if (t := self.slow_settled_at(c)) is not None)
        # Accepts just after an answer may have been attempted before the
        # client read it: they count in neither interval.
        for begin, end in zip([float("-inf")] + [a + self.slack for a in answers], answers + [float("inf")]):
            inside = accepts[bisect.bisect_right(times, begin):bisect.bisect_left(times, end)]
            for first in range(len(inside)):
                for last in range(first + BUDGET, len(inside)):
                    count = last - first + 1
                    # The peer stamps an accept when its loop gets to it,
                    # which may be later for the first one than for the last.
                    span = inside[last][0] - inside[first][0] + self.slack
                    given_back = bisect.bisect_right(settled, inside[last][0]) - bisect.bisect_right(settled, begin)
                    allowed = BUDGET + backoff_steps(span, self.base_ms) + given_back
                    if count > allowed:
                        yield Violation("connections", (
                            f"{count} connections accepted (#{inside[first][1]} to #{inside[last][1]}) "
                            f"from {self.at(inside[first][0])} to {self.at(inside[last][0])}, no answer from "
                            f"{'the start' if begin == float('-inf') else self.at(begin - self.slack)} to "
                            f"{self.at(end)}: at most {allowed}"))
                        return

    def failed_at_once(self):
        # (first answer, usable until, index) of each connection that answered
        answering = []
        for c in self.connections:
            if c.answers:
                ends = [t for t, _ in c.goaways] + [c.ended_at, c.broken_at]
                answering.append((c.first_answer(), min((t for t in ends if t is not None), default=float("inf")),
                                  c.index))
        for call in self.run.calls:
            if not call.outcome.startswith(UNAVAILABLE) or call.event_id in self.arrivals:
                continue
            for first, until, index in answering:
                if first + self.slack < call.start and until > call.end + self.slack:
                    yield Violation("failed-at-once", (
                        f"event {call.event_id} from {self.at(call.start)} to {self.at(call.end)} never reached "
                        f"the peer and failed: {call.outcome!r}; #{index} had answered at {self.at(first)} "
                        f"and was usable until {self.at(until)}"))
                    break

    def answers_of(self):
        answers = {}
        for connection in self.connections:
            # Those just before an ending may not be read, when the client
            # ended it.
            cut = connection.ended_at - self.slack if connection.ended_at else float("inf")
            for answer in connection.answers:
                if answer.done_at is not None and answer.done_at < cut:
                    answers.setdefault(answer.event_id, []).append((connection.index, answer))
        return answers

    def answered_failed(self):
        answers = self.answers_of()
        for call in self.run.calls:
            if call.outcome == "ok":
                continue
            due = call.start + self.deadline
            for index, answer in answers.get(call.event_id, ()):
                stall = self.stall_during(answer.done_at, due)
                if answer.done_at <= due - ANSWER_MARGIN * self.scale - stall:
                    yield Violation("answered-failed", (
                        f"event {call.event_id} from {self.at(call.start)} to {self.at(call.end)} failed: "
                        f"{call.outcome!r}; #{index} stream {answer.stream} had its whole answer out at "
                        f"{self.at(answer.done_at)} (a stall of {stall * 1000:.0f} ms allowed for)"))
                    break

    def late_end(self):
        for call in self.run.calls:
            due = call.start + self.deadline
            stall = self.stall_during(due, call.end if call.end is not None else float("inf"))
            if call.end is None or call.end > due + DEADLINE_GRACE * self.scale + stall:
                yield Violation("late-end", (
                    f"event {call.event_id} from {self.at(call.start)} to {self.at(call.end)}, deadline "
                    f"{self.run.scenario.deadline_ms} ms (a stall of {stall * 1000:.0f} ms allowed for): "
                    f"{call.outcome!r}"))


# --- results and reports ----------------------------------------------------------


@dataclass
class Result:
    seed: int
    violations: list
    report: str  # empty when nothing was violated
    calls: int = 0
    ok: int = 0
    connections: int = 0
    seconds: float = 0.0
    invariants: dict = field(default_factory=dict)  # name -> count
    overrun: float = float("-inf")  # seconds the latest call ended past its deadline
    stall: float = 0.0  # the longest stall the peer's process saw (stall_watch.py)


def connections_text(run, at):
    """Every connection's plan: one line each, with what it did, or for many
    connections one line per plan with the connections that had it."""
    connections = run.log.connections
    if len(connections) <= 30:
        lines = []
        for c in connections:
            did = [f"accepted {at(c.accepted)}", f"SETTINGS out {at(c.settings_at)}", f"{len(c.answers)} answer(s)"]
            did += [f"goaway(last={last}) {at(t)}" for t, last in c.goaways]
            if c.broken_at is not None:
                did.append(f"undecodable head {at(c.broken_at)}")
            if c.ended_at is not None:
                did.append(f"{c.ending} {at(c.ended_at)}")
            lines.append(f"  #{c.index}: {c.line}  [{', '.join(did)}]")
        return "\n".join(lines)
    by_plan = {}
    for c in connections:
        by_plan.setdefault(c.line, []).append(c.index)
    return "\n".join(f"  {len(indices)} connections (#{', #'.join(map(str, indices[:6]))}"
                     f"{', ...' if len(indices) > 6 else ''}): {line}" for line, indices in by_plan.items())


def check_seed(seed, backoff_base_ms=BACKOFF_BASE_MS, scale=1.0, most=5):
    """Runs the scenario of `seed` and checks it; the report shows at most
    `most` violations of each invariant."""
    began = time.monotonic()
    run = run_scenario(seed, backoff_base_ms, scale)
    checker = Checker(run, backoff_base_ms, scale)
    violations = list(checker.violations())
    result = Result(seed, violations, "", len(run.calls), sum(c.outcome == "ok" for c in run.calls),
                    len(run.log.connections) - run.first_connection, time.monotonic() - began)
    result.overrun = max((c.end - c.start - checker.deadline for c in run.calls if c.end is not None),
                         default=result.overrun)
    result.stall = max((late for _, late in run.log.stalls), default=0.0)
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
            f"stalls of up to {result.stall * 1000:.0f} ms",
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
