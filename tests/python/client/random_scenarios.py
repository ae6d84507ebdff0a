"""Seeded scenarios against the randomized HTTP/2 peer (random_peer.py), and
the bounds of the client's resends and reconnects checked on what the peer
and the callers recorded. Shared by test_peer_random.py and
bench/python/random_peers.py.

A scenario follows from its seed alone: the number of callers (1, 2, 8 or
16), the calls' deadline (300 to 1500 ms), how long calls are made (0.5 to
1.5 s) and the connections' plans: a palette of one to three plans the
connections take in turn or at random, or a plan drawn afresh for each
connection. Callers call back to back, each call with an event id of its
own; then the checks:

  sends-per-call    arrivals of an event id <= 2 + the connections it arrived
                    on that answered a call
  processed-twice   no event id processed twice (the peer honours its GOAWAY)
  connections       in any interval without an answer, connections accepted
                    <= 3 + the backoff steps that fit in it at their shortest
  failed-at-once    no call fails "revizer unavailable" without reaching the
                    peer while a connection that had answered, and has not
                    since gone away, ended or broken, was open all along
  answered-failed   no call fails whose complete answer was written well
                    before its deadline (and before its connection ended or
                    broke)
  late-end          no call ends later than its deadline + 100 ms

Times are the peer's and the callers' time.monotonic(), one clock in one
process. A peer's stamp and the client's knowledge of the same thing are a
little apart (a busy core delays either side): SLACK covers that, scaled
with the rest of the bounds under the sanitizer.
"""

import asyncio
import contextlib
import multiprocessing
import os
import random
import time
from concurrent.futures import ProcessPoolExecutor
from dataclasses import dataclass, field

from client_support import TOKEN, event
from random_peer import RandomPeer
from random_plans import draw_plan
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


# --- scenarios ----------------------------------------------------------------


@dataclass(frozen=True)
class Scenario:
    seed: int
    callers: int
    deadline_ms: int
    duration: float
    order: str  # "cycle", "random" (through the palette) or "fresh"
    palette: tuple = ()

    def plan_for(self, index):
        if self.order == "cycle":
            return self.palette[index % len(self.palette)]
        rng = random.Random(f"{self.seed}/{index}")
        if self.order == "random":
            return rng.choice(self.palette)
        return draw_plan(rng, self.deadline_ms)

    def line(self):
        how = {"cycle": "take in turn", "random": "pick at random from", "fresh": "each draw a plan"}[self.order]
        plans = f" {len(self.palette)} plan(s)" if self.palette else ""
        return (f"seed {self.seed}: {self.callers} caller(s), deadline {self.deadline_ms} ms, "
                f"calls for {self.duration:.2f} s; connections {how}{plans}")


def draw_scenario(seed):
    rng = random.Random(seed)
    callers = rng.choice((1, 2, 8, 16))
    deadline_ms = rng.randrange(300, 1501, 10)
    duration = round(rng.uniform(0.5, 1.5), 2)
    order = rng.choices(("cycle", "random", "fresh"), weights=(5, 3, 2))[0]
    size = {"cycle": rng.choices((1, 2, 3), weights=(5, 3, 2))[0], "random": rng.choice((2, 3)), "fresh": 0}[order]
    palette = tuple(draw_plan(rng, deadline_ms) for _ in range(size))
    return Scenario(seed, callers, deadline_ms, duration, order, palette)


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


def connected_client(peer, attempts=5):
    """A client of `peer` and the index of its first connection. Its connect
    needs the server's SETTINGS, which a connection ended at once may not
    let it read on a busy machine: such a connect is made again, by a new
    client (on the next connection and its plan)."""
    for attempt in range(attempts):
        first = len(peer.connections)
        try:
            return RevizerClient(f"http://127.0.0.1:{peer.port}", TOKEN), first
        except RuntimeError as error:
            if not str(error).startswith("Failed to connect") or attempt == attempts - 1:
                raise


def run_scenario(seed, backoff_base_ms=BACKOFF_BASE_MS, scale=1.0):
    scenario = draw_scenario(seed)
    bound = scenario.deadline_ms / 1000 + CALL_BOUND * scale
    peer = RandomPeer(scenario.plan_for)
    try:
        with environment(**{TIMEOUT_VARIABLE: str(scenario.deadline_ms), BACKOFF_VARIABLE: str(backoff_base_ms)}):
            client, first = connected_client(peer)
            started = time.monotonic()
            calls = asyncio.run(make_calls(client, scenario, bound))
        log = peer.snapshot()
    finally:
        peer.stop()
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


class Checker:
    def __init__(self, run, backoff_base_ms, scale):
        self.run = run
        self.base_ms = backoff_base_ms
        self.scale = scale
        self.connections = run.log.connections[run.first_connection:]
        self.arrivals = run.log.arrivals
        self.deadline = run.scenario.deadline_ms / 1000
        self.slack = SLACK * scale

    def at(self, stamp):
        return "never" if stamp is None else f"{(stamp - self.run.started) * 1000:+.0f}ms"

    def arrivals_text(self, event_id):
        return ", ".join(f"#{a.connection} stream {a.stream} at {self.at(a.time)}"
                         f"{'' if a.processed else ' (unprocessed)'}" for a in self.arrivals[event_id])

    def answered(self, index):
        return bool(self.run.log.connections[index].answers)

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

    def connections_paced(self):
        answers = sorted(a.head_at for c in self.connections for a in c.answers)
        accepts = sorted((c.accepted, c.index) for c in self.connections)
        # Accepts just after an answer may have been attempted before the
        # client read it: they count in neither interval.
        bounds = [float("-inf")] + [a + self.slack for a in answers]
        ends = answers + [float("inf")]
        for begin, end in zip(bounds, ends):
            inside = [(t, i) for t, i in accepts if begin < t < end]
            for first in range(len(inside)):
                for last in range(first + BUDGET, len(inside)):
                    count = last - first + 1
                    # The peer stamps an accept when its loop gets to it,
                    # which may be later for the first one than for the last.
                    span = inside[last][0] - inside[first][0] + self.slack
                    allowed = BUDGET + backoff_steps(span, self.base_ms)
                    if count > allowed:
                        yield Violation("connections", (
                            f"{count} connections accepted (#{inside[first][1]} to #{inside[last][1]}) "
                            f"from {self.at(inside[first][0])} to {self.at(inside[last][0])}, no answer from "
                            f"{'the start' if begin == float('-inf') else self.at(begin - self.slack)} to "
                            f"{'the end' if end == float('inf') else self.at(end)}: at most {allowed}"))
                        return

    def usable_until(self, connection):
        ends = [t for t, _ in connection.goaways] + [connection.ended_at, connection.broken_at]
        return min((t for t in ends if t is not None), default=float("inf"))

    def failed_at_once(self):
        for call in self.run.calls:
            if not call.outcome.startswith(UNAVAILABLE) or call.event_id in self.arrivals:
                continue
            for connection in self.connections:
                first = connection.first_answer()
                if first is None or first + self.slack >= call.start:
                    continue
                if self.usable_until(connection) > call.end + self.slack:
                    yield Violation("failed-at-once", (
                        f"event {call.event_id} from {self.at(call.start)} to {self.at(call.end)} never reached "
                        f"the peer and failed: {call.outcome!r}; #{connection.index} had answered at "
                        f"{self.at(first)} and was usable until {self.at(self.usable_until(connection))}"))
                    break

    def answers_of(self):
        answers = {}
        for connection in self.connections:
            cut = min(t for t in (connection.broken_at, connection.ended_at and connection.ended_at - self.slack,
                                  float("inf")) if t is not None)
            for answer in connection.answers:
                if answer.done_at is not None and answer.done_at < cut:
                    answers.setdefault(answer.event_id, []).append((connection.index, answer))
        return answers

    def answered_failed(self):
        answers = self.answers_of()
        for call in self.run.calls:
            if call.outcome == "ok":
                continue
            for index, answer in answers.get(call.event_id, ()):
                if answer.done_at <= call.start + self.deadline - ANSWER_MARGIN * self.scale:
                    yield Violation("answered-failed", (
                        f"event {call.event_id} from {self.at(call.start)} to {self.at(call.end)} failed: "
                        f"{call.outcome!r}; #{index} stream {answer.stream} had its whole answer out at "
                        f"{self.at(answer.done_at)}"))
                    break

    def late_end(self):
        for call in self.run.calls:
            if call.end is None or call.end - call.start > self.deadline + DEADLINE_GRACE * self.scale:
                yield Violation("late-end", (
                    f"event {call.event_id} from {self.at(call.start)} to {self.at(call.end)}, deadline "
                    f"{self.run.scenario.deadline_ms} ms: {call.outcome!r}"))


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


def connections_text(run, at):
    """Every connection's plan: one line each, with what it did, or for many
    connections one line per plan with the connections that had it."""
    connections = run.log.connections
    if len(connections) <= 30:
        lines = []
        for c in connections:
            did = [f"accepted {at(c.accepted)}", f"{len(c.answers)} answer(s)"]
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
            f"  {result.calls} calls, {result.ok} ok, {result.connections} connections",
            *shown,
            "  connections:" + (f" (before #{run.first_connection}, connects that failed)"
                                if run.first_connection else ""),
            connections_text(run, checker.at),
        ])
    return result


def check_seeds(seeds, jobs=1, backoff_base_ms=BACKOFF_BASE_MS, scale=1.0):
    """Yields each seed's Result in order, `jobs` scenarios at a time (in
    as many child interpreters when jobs > 1)."""
    if jobs <= 1:
        for seed in seeds:
            yield check_seed(seed, backoff_base_ms, scale)
        return
    with ProcessPoolExecutor(jobs, mp_context=multiprocessing.get_context("spawn")) as pool:
        futures = [pool.submit(check_seed, seed, backoff_base_ms, scale) for seed in seeds]
        for future in futures:
            yield future.result(timeout=SCENARIO_BOUND * scale)
