"""The checks of a randomized scenario's run (random_scenarios.py lists
them): a Checker reads what the peer and the callers recorded and yields a
Violation, with its evidence, for each bound the client broke. The rules
they check are in docs/reconnects.md; what is here is how each is measured
from outside the client, always in its favour where the peer's record and
the client's knowledge may differ."""

import bisect
import collections
import functools
import heapq
import math
from dataclasses import dataclass

from module_threads import SHORTEST_WINDOW, TRIM, busiest, quiet_windows

# In the order the Checker yields them (random_scenarios.py tells each).
INVARIANTS = ("sends-per-call", "processed-twice", "connections", "failed-at-once", "answered-failed", "late-end",
              "liveness", "resent-at-once", "passed-over", "idle", "connect", "resend-budget")
BUDGET = 3
UNAVAILABLE = "Adjudication failed: revizer unavailable: "
TIMED_OUT = "Adjudication failed: revizer deadline exceeded: "
CANCELLED = "cancelled"  # the outcome of a call its caller cancelled

# Seconds, at time scale 1. A call may end this long after its deadline.
DEADLINE_GRACE = 0.1
# An answer "well before the deadline" was complete this long before it.
ANSWER_MARGIN = 0.1
# Between a stamp on one side and its effect on the other: an answer written
# and read, a connection attempted and accepted, closed and seen closed. A
# scheduling delay on one busy core, not a rule of the client's.
SLACK = 0.05
# A waiting call goes out on a connection this long after its SETTINGS.
CONNECT_SLACK = 3 * SLACK
# While the peer answered a call this lately, a call it hands back goes
# again on that (docs/reconnects.md#word).
ANSWERED_LATELY = 10.0
# The resend budget (docs/reconnects.md#resend-budget): further request
# heads over a window, beyond the calls the server was seen to keep in it.
RESERVE = 32
PER_KEPT = 2
HEADS_WINDOW = 9.9  # seconds over which the further heads count, at least
KEPT_WINDOW = 10.0  # seconds over which kept calls count, at most
# The peer's limit of concurrent streams where its plan sets none (h2's).
PEER_STREAMS = 100
# Seconds the peer takes at most to read one request head of a burst (h2 in
# Python on a busy core: 1,024 heads took about 140 ms).
HEAD_TIME = 0.00025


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


def keeps_all_given(plan):
    """Whether a connection of `plan` keeps every request it is given while
    it takes calls and answers each `late_ms` after it arrived (it answers
    all, or goes away at its age keeping all), and answers PINGs at once:
    a client may see it take what it was given within a round trip."""
    return (plan.turn is None or bool(plan.age_ms)) and plan.ping_ms is None


def timed_out(call):
    """Whether `call` failed by its deadline (or never ended)."""
    return call.end is None or call.outcome.startswith(TIMED_OUT)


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
        # Every answer's head, on any connection, in order.
        self.answer_times = sorted(a.head_at for c in run.log.connections for a in c.answers)
        self.arrivals = run.log.arrivals
        for arrivals in self.arrivals.values():
            arrivals.sort(key=lambda a: a.time)
        # Each connection's kept calls: (taken at, disowned at, or inf when
        # kept to the end). A later GOAWAY can lower the last stream id: the
        # call was kept until then, however briefly (the client may have sent
        # a call again on that connection's word meanwhile). A refusal keeps
        # a call only if it came later than a scheduling delay.
        self.kept = {}
        # What the client may take as kept when it weighs a connection's
        # word: every call until the client can have seen it refused or
        # disowned, however soon the server did so.
        self.kept_as_known = {}
        for arrivals in self.arrivals.values():
            for a in arrivals:
                until = math.inf if a.processed else a.disowned_at
                if a.processed or (a.disowned_at is not None
                                   and a.disowned_at > a.time + (SLACK if a.refused else 0)):
                    self.kept.setdefault(a.connection, []).append((a.time, until))
                if until is not None and until > a.time:
                    self.kept_as_known.setdefault(a.connection, []).append((a.time, until))
        self.deadline = run.scenario.deadline_ms / 1000
        self.slack = SLACK * scale
        self.on_connection = {}
        for arrivals in self.arrivals.values():
            for a in arrivals:
                self.on_connection.setdefault(a.connection, []).append(a)

    def at(self, stamp):
        if stamp is None:
            return "never"
        if stamp == math.inf:
            return "the end"
        return f"{(stamp - self.run.started) * 1000:+.0f}ms"

    def arrivals_text(self, event_id):
        return ", ".join(f"#{a.connection} stream {a.stream} at {self.at(a.time)}"
                         f"{' (refused)' if a.refused else '' if a.processed else ' (unprocessed)'}"
                         for a in self.arrivals.get(event_id, ()))

    def plan_of(self, index):
        return self.run.scenario.plan_for(index)

    def stall_during(self, begin, end):
        """The longest a sleeping thread was kept waiting, of the stalls
        that overlap [begin, end]."""
        return max((late for woke, late in self.run.log.stalls if woke > begin and woke - late < end), default=0.0)

    def loop_late_during(self, begin, end):
        """The longest the callers' loop was too busy to take up a call's end,
        of its stalls that overlap [begin, end]."""
        return max((late for woke, late in self.run.loop_stalls if woke > begin and woke - late < end), default=0.0)

    def kept_unfailed(self, index, at):
        """Whether connection `index` kept a call at `at` (one it took by
        then and had not disowned yet) and had failed none (less SLACK: a
        failure the client cannot know yet)."""
        c = self.run.log.connections[index]
        kept = any(taken <= at + self.slack and disowned > at - self.slack for taken, disowned in self.kept.get(index, ()))
        return kept and (c.failed_at is None or c.failed_at > at - self.slack)

    def unread(self, arrival):
        """Whether `arrival` was turned away before the server read anything:
        above a first GOAWAY with last stream id 0 that went out before the
        acknowledgment of the client's SETTINGS. The client sends it again
        as if it had never gone."""
        c = self.run.log.connections[arrival.connection]
        if arrival.processed or arrival.refused or not c.goaways:
            return False
        sent, last = c.goaways[0]
        return last == 0 and (c.ack_at is None or sent < c.ack_at)

    def answered_lately(self, at, surely=False):
        """Whether the peer answered a call on any connection in the 10 s
        before `at`: within SLACK either way, or (`surely`) by SLACK inside
        both."""
        slack = -self.slack if surely else self.slack
        first = bisect.bisect_left(self.answer_times, at - ANSWERED_LATELY - slack)
        return first < len(self.answer_times) and self.answer_times[first] <= at + slack

    def vouched(self, handed, at):
        """Whether a resend arriving at `at` went on a word: the connection
        of arrival `handed` did not refuse it, and had answered by then, or
        kept a call and failed none; or the server had answered a call in
        the 10 s before."""
        if handed.refused:
            return False
        if self.answered_lately(at):
            return True
        c = self.run.log.connections[handed.connection]
        first_answer = c.first_answer()
        if first_answer is not None and first_answer <= at:
            return True
        kept = any(taken <= at + self.slack and until > at - self.slack
                   for taken, until in self.kept_as_known.get(handed.connection, ()))
        return kept and (c.failed_at is None or c.failed_at > at - self.slack)

    def handed_back(self, arrival):
        """Whether `arrival` went back to the client above a GOAWAY after the
        server read it (not refused, not unread)."""
        return not arrival.processed and not arrival.refused and not self.unread(arrival)

    def kept_at(self, index, moment):
        """The requests connection `index` had taken and not disowned at
        `moment`."""
        return sum(1 for a in self.on_connection.get(index, ()) if a.time <= moment
                   and (a.processed or (a.disowned_at is not None and a.disowned_at > moment)))

    def one_until_acknowledged(self, moment):
        """Whether a connection the client makes at `moment` may be held to
        one call until its server acknowledges our SETTINGS: calls were
        turned away unread before then (in the client's favour: a server
        that later kept a call before acknowledging is not modelled)."""
        return any(self.unread(a) and a.disowned_at <= moment + self.slack
                   for arrivals in self.on_connection.values() for a in arrivals)

    def violations(self):
        for check in (self.sends_per_call, self.processed_twice, self.connections_paced, self.failed_at_once,
                      self.answered_failed, self.late_end, self.liveness, self.resent_at_once, self.passed_over,
                      self.idle, self.connect, self.resend_budget):
            yield from check()

    def sends_per_call(self):
        for event_id, arrivals in self.arrivals.items():
            # Two arrivals on different connections stamped within SLACK may
            # have been sent in either order (each connection's reads are
            # stamped as the peer's loop gets to them): weigh each order.
            orders = [arrivals]
            for i, (a, b) in enumerate(zip(arrivals, arrivals[1:])):
                if a.connection != b.connection and b.time - a.time <= self.slack:
                    orders.append(arrivals[:i] + [b, a] + arrivals[i + 2:])
            unread, vouched = max((self.resends_excused(order) for order in orders), key=sum)
            if len(arrivals) > 2 + vouched + unread:
                yield Violation("sends-per-call", f"event {event_id} arrived {len(arrivals)} times "
                                f"({vouched} resend(s) vouched for, {unread} after it went unread): "
                                f"{self.arrivals_text(event_id)}")

    def resends_excused(self, arrivals):
        """Of a call's resends, in the order `arrivals` gives: those after it
        went unread, and those that went on a word."""
        resends = list(zip(arrivals, arrivals[1:]))
        unread = sum(self.unread(before) for before, _ in resends)
        vouched = sum(not self.unread(before) and self.vouched(before, a.time) for before, a in resends)
        return unread, vouched

    def processed_twice(self):
        for event_id, arrivals in self.arrivals.items():
            if sum(a.processed for a in arrivals) > 1:
                yield Violation("processed-twice", f"event {event_id}: {self.arrivals_text(event_id)}")

    def connections_paced(self):
        answers = sorted(a.head_at for c in self.connections for a in c.answers)
        accepts = sorted((c.accepted, c.index) for c in self.connections)
        times = [t for t, _ in accepts]
        # Accepts just after an answer may have been attempted before the
        # client read it: they count in neither interval.
        for begin, end in zip([-math.inf] + [a + self.slack for a in answers], answers + [math.inf]):
            inside = accepts[bisect.bisect_right(times, begin):bisect.bisect_left(times, end)]
            # Whether each connection had kept a call and failed none when
            # the next was accepted: it costs nothing, the next comes at once.
            free = [self.kept_unfailed(index, following) for (_, index), (following, _) in zip(inside, inside[1:])]
            for first in range(len(inside)):
                for last in range(first + BUDGET, len(inside)):
                    count = last - first + 1
                    # The peer stamps an accept when its loop gets to it,
                    # which may be later for the first one than for the last.
                    span = inside[last][0] - inside[first][0] + self.slack
                    kept = sum(free[first:last])
                    allowed = BUDGET + backoff_steps(span, self.base_ms) + kept
                    if count > allowed:
                        yield Violation("connections", (
                            f"{count} connections accepted (#{inside[first][1]} to #{inside[last][1]}) "
                            f"from {self.at(inside[first][0])} to {self.at(inside[last][0])}, no answer from "
                            f"{'the start' if begin == -math.inf else self.at(begin - self.slack)} to "
                            f"{self.at(end)}: at most {allowed} ({kept} kept a call and failed none)"))
                        return

    def failed_at_once(self):
        # (first answer, usable until, index) of each connection that answered
        answering = []
        for c in self.connections:
            if c.answers:
                ends = [t for t, _ in c.goaways] + [c.ended_at, c.broken_at]
                answering.append((c.first_answer(), min((t for t in ends if t is not None), default=math.inf),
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
            cut = connection.ended_at - self.slack if connection.ended_at else math.inf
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
            end = call.end if call.end is not None else math.inf
            stall = self.stall_during(due, end)
            loop_late = self.loop_late_during(due, end)
            if call.end is None or call.end > due + DEADLINE_GRACE * self.scale + max(stall, loop_late):
                yield Violation("late-end", (
                    f"event {call.event_id} from {self.at(call.start)} to {self.at(call.end)}, deadline "
                    f"{self.run.scenario.deadline_ms} ms (a stall of {stall * 1000:.0f} ms, the callers' loop "
                    f"late by {loop_late * 1000:.0f} ms, allowed for): {call.outcome!r}"))

    def working(self):
        """Whether every connection's plan works, its answers due well
        within the deadline. Not a server that keeps a few calls per
        connection (family keep-few): one connection per few calls cannot
        carry hundreds of callers' calls within their deadlines, whatever
        the client does."""
        scenario = self.run.scenario
        if scenario.keeps_few():
            return False
        margin = ANSWER_MARGIN * self.scale
        # A first connection that takes the first calls and goes away (once
        # the client has cancelled some, or as the last of a burst arrives):
        # its calls go again (on its word or their free resend) to
        # connections that work.
        plans = [self.plan_of(c.index) for c in self.run.log.connections
                 if not (c.index == 0 and scenario.first_hands_back())]
        return all(p.works and p.late_ms / 1000 <= self.deadline - margin for p in plans)

    def surely_vouched(self, handed, at):
        """Whether a call went again on a word, by all the client could
        know, from the hand-back of arrival `handed` to `at`: its
        connection did not refuse it, and had answered by the hand-back, or
        kept a call taken by then and still kept at `at`, having failed
        none; or the server had answered a call in the 10 s before the
        hand-back."""
        if handed.refused:
            return False
        if self.answered_lately(handed.disowned_at, surely=True):
            return True
        c = self.run.log.connections[handed.connection]
        back = handed.disowned_at
        first_answer = c.first_answer()
        if first_answer is not None and first_answer <= back:
            return True
        if c.failed_at is not None and c.failed_at <= at:
            return False
        return any(taken <= back and disowned > at for taken, disowned in self.kept.get(handed.connection, ()))

    def turned_away(self, call, arrivals):
        """The times `call` was turned away at a cost to it: refused, or
        handed back neither unread nor on its connection's word (weighed
        when it went again, or when it failed). Two spend its free resend
        and fail it."""
        spent = 0
        for arrival, following in zip(arrivals, arrivals[1:] + [None]):
            if arrival.processed:
                continue
            at = following.time if following is not None else call.end if call.end is not None else math.inf
            if arrival.refused or not (self.unread(arrival) or self.surely_vouched(arrival, at)):
                spent += 1
        return spent

    def liveness(self):
        if not self.working():
            return
        for call in self.run.calls:
            if call.outcome in ("ok", CANCELLED):
                continue
            arrivals = self.arrivals.get(call.event_id, [])
            if self.turned_away(call, arrivals) >= 2:
                continue
            end = call.end if call.end is not None else math.inf
            stall = self.stall_during(call.start, end)
            due = call.start + self.deadline - ANSWER_MARGIN * self.scale - stall
            # From its latest hand-back on, a connection that keeps all it is
            # given leaves no excuse: #invariants promises such a server
            # every call within its deadline, and the budget bounds what the
            # client sends to servers that turn calls away.
            handed = next((a for a in reversed(arrivals) if not a.processed), None)
            keeper = self.keeper_in_time(handed.disowned_at, due) if handed is not None else None
            if arrivals and keeper is None:
                last = arrivals[-1]
                if last.time + self.plan_of(last.connection).late_ms / 1000 > due:
                    continue  # its answer was not due in time
                if self.held_by_budget(last, due):
                    continue
            could = "" if keeper is None else f"; {self.keeper_text(*keeper)}"
            yield Violation("liveness", (
                f"event {call.event_id} from {self.at(call.start)} to {self.at(call.end)} failed: "
                f"{call.outcome!r}, every connection working; arrivals: {self.arrivals_text(call.event_id) or 'none'} "
                f"({self.turned_away(call, arrivals)} turned away at a cost to it; a stall of "
                f"{stall * 1000:.0f} ms allowed for){could}"))

    def keeper_in_time(self, moment, due, accepted_by=math.inf):
        """A connection that keeps all it is given (keeps_all_given) and
        would have answered by `due` a call sent to it at `moment`, or as
        soon after as the client had its SETTINGS and their acknowledgment:
        accepted by `accepted_by`, still taking calls when the call would
        have arrived (and SLACK after), open until its answer was out, and
        with room for every call the scenario has open at once. Sent with
        every other call at once, it arrives once the peer has read them
        all (HEAD_TIME each). As (its index, when the call would have
        arrived), or None."""
        scenario = self.run.scenario
        most_open = max(scenario.prelude, scenario.callers)
        reading = HEAD_TIME * self.scale * most_open
        for c in self.connections:
            if c.accepted > accepted_by:
                break
            plan = self.plan_of(c.index)
            if (not keeps_all_given(plan) or (plan.streams or PEER_STREAMS) < most_open or c.settings_at is None
                    or c.ack_at is None):
                continue
            arrives = max(moment, c.settings_at, c.ack_at) + self.slack + reading
            answered = arrives + plan.late_ms / 1000
            stops = [t for t, _ in c.goaways] + [c.broken_at, c.failed_at, c.ended_at]
            if min((t for t in stops if t is not None), default=math.inf) <= arrives + self.slack:
                continue
            if c.ended_at is not None and c.ended_at <= answered + self.slack:
                continue
            if answered <= due:
                return c.index, arrives
        return None

    def keeper_text(self, index, arrives):
        late_ms = self.plan_of(index).late_ms
        return (f"#{index} keeps all it is given: sent there at once, the call would have arrived by "
                f"{self.at(arrives)} and been answered {late_ms} ms later")

    def resent_at_once(self):
        """Against a client that sends each unprocessed call again once and
        at once (gRPC's transparent retry): no call fails by its deadline,
        never sent or handed back (at most once but for turn-aways unread),
        while at its start or its latest hand-back a connection that keeps
        all it is given was open or being accepted (CONNECT_SLACK) and
        would have answered it in time, however late the client sent it
        again, unless it went again no later than it would have arrived
        there and a connection kept it (which connection answers in time is
        the server's to say, not the client's to know). The connections are
        the client's own: one the pacing held back is not there yet."""
        for call in self.run.calls:
            if not timed_out(call):
                continue
            arrivals = self.arrivals.get(call.event_id, [])
            handed = [a for a in arrivals if not a.processed]
            if arrivals and not handed:
                continue  # kept where it first went
            if sum(not self.unread(a) for a in handed) > 1:
                continue  # its one resend spent
            # The latest hand-back: whatever the client did with it after.
            moment = handed[-1].disowned_at if handed else call.start
            end = call.end if call.end is not None else math.inf
            stall = self.stall_during(call.start, end)
            due = call.start + self.deadline - ANSWER_MARGIN * self.scale - stall
            connecting = CONNECT_SLACK * self.scale
            connecting += self.stall_during(moment, moment + connecting)
            keeper = self.keeper_in_time(moment, due, moment + connecting)
            if keeper is None:
                continue
            if arrivals and arrivals[-1].processed and arrivals[-1].time <= keeper[1]:
                continue  # went again as soon and was kept: which connection is fast, the client cannot know
            how = f"handed back at {self.at(moment)}" if arrivals else "never sent"
            yield Violation("resent-at-once", (
                f"event {call.event_id} from {self.at(call.start)} to {self.at(call.end)} failed: {call.outcome!r}, "
                f"{how} (arrivals: {self.arrivals_text(call.event_id) or 'none'}); {self.keeper_text(*keeper)} "
                f"(a stall of {stall * 1000:.0f} ms allowed for)"))

    def sent_first(self, arrivals, latest=False):
        """A call's place in the order calls were first sent: its first
        arrival's (connection, stream id, time), or with `latest` the first
        after its last turn-away unread (the client sends such a call again
        as if never sent)."""
        first = 0
        if latest:
            first = max((i + 1 for i, a in enumerate(arrivals[:-1]) if self.unread(a)), default=0)
        return arrivals[first].connection, arrivals[first].stream, arrivals[first].time

    def first_sent_after(self, later, place):
        """Whether the call at `later` (sent_first) was first sent after the
        one at `place`: on one connection by stream id; across connections by
        arrival, SLACK apart (connections made side by side take their first
        calls in the order their handshakes end, not the order they were
        accepted in)."""
        if later[0] == place[0]:
            return later[1] > place[1]
        return later[2] > place[2] + self.slack

    @functools.cached_property
    def resends(self):
        """Every request head of a call handed back before (neither unread
        nor the first): (arrived, handed back at, the call's place in the
        order first sent, the arrival, event id), by when it arrived."""
        resends = []
        for event_id, arrivals in self.arrivals.items():
            place = self.sent_first(arrivals)
            for before, after in zip(arrivals, arrivals[1:]):
                if not self.unread(before):
                    resends.append((after.time, before.disowned_at, place, after, event_id))
        resends.sort(key=lambda r: r[0])
        return resends

    def overload_at(self, moments):
        """For each of `moments` (ascending), what tells the server's
        overload by what the client could know then: (the time left of the
        oldest call waiting to go, never sent or handed back; the longest
        the server took to answer, of the answers over the deadline before).
        Both in the client's favour: a call counts as waiting SLACK either
        side, an answer SLACK after."""
        slack = self.slack
        waits = []  # (begins, ends, started)
        for call in self.run.calls:
            end = call.end if call.end is not None else math.inf
            arrivals = self.arrivals.get(call.event_id, [])
            waits.append((call.start, arrivals[0].time if arrivals else end, call.start))
            for a, following in zip(arrivals, arrivals[1:] + [None]):
                if not a.processed:
                    waits.append((a.disowned_at, following.time if following is not None else end, call.start))
        waits.sort()
        arrived = {(a.connection, a.stream): a.time for arrivals in self.arrivals.values() for a in arrivals}
        delays = sorted((answer.head_at, answer.head_at - arrived[c.index, answer.stream])
                        for c in self.connections for answer in c.answers if (c.index, answer.stream) in arrived)
        waiting, longest = [], collections.deque()  # a heap of (started, ends); (head at, delay), delays falling
        next_wait = next_delay = 0
        for t in moments:
            while next_wait < len(waits) and waits[next_wait][0] <= t + slack:
                heapq.heappush(waiting, (waits[next_wait][2], waits[next_wait][1]))
                next_wait += 1
            while waiting and waiting[0][1] <= t - slack:
                heapq.heappop(waiting)
            while next_delay < len(delays) and delays[next_delay][0] <= t + slack:
                while longest and longest[-1][1] <= delays[next_delay][1]:
                    longest.pop()
                longest.append(delays[next_delay])
                next_delay += 1
            while longest and longest[0][0] < t - self.deadline:
                longest.popleft()
            yield (waiting[0][0] + self.deadline - t if waiting else math.inf), (longest[0][1] if longest else 0.0)

    def passed_over(self):
        """#order, FIFO unless FIFO would make calls late: no call handed
        back fails by its deadline without going again while a call first
        sent after it, and handed back after it, went again at a moment
        when its answer (in the place of that call) would have come before
        its deadline; unless the server was overloaded then (overload_at:
        the oldest waiting call's time left no longer covered the answers
        it was giving), the one order in which a later call may go
        first."""
        resends = self.resends
        times = [r[0] for r in resends]
        overload = list(self.overload_at(times))
        margin = ANSWER_MARGIN * self.scale
        answered = {(c.index, a.stream): a.head_at for c in self.connections for a in c.answers}
        for call in self.run.calls:
            arrivals = self.arrivals.get(call.event_id, [])
            if not timed_out(call) or not arrivals or arrivals[-1].processed or self.unread(arrivals[-1]):
                continue
            back = arrivals[-1].disowned_at
            place = self.sent_first(arrivals, latest=True)
            end = call.end if call.end is not None else math.inf
            stall = self.stall_during(call.start, end)
            due = call.start + self.deadline - margin - stall
            for k in range(bisect.bisect_right(times, back + self.slack), bisect.bisect_left(times, min(end, due))):
                went, handed, later_place, arrival, event_id = resends[k]
                if handed <= back + self.slack or not self.first_sent_after(later_place, place) or event_id == call.event_id:
                    continue
                head = answered.get((arrival.connection, arrival.stream))
                if not arrival.processed or head is None or head + self.slack > due:
                    continue
                oldest_left, longest = overload[k]
                if oldest_left < longest + margin + self.slack:
                    continue
                yield Violation("passed-over", (
                    f"event {call.event_id} from {self.at(call.start)} to {self.at(call.end)} failed: "
                    f"{call.outcome!r}, handed back at {self.at(back)} (arrivals: "
                    f"{self.arrivals_text(call.event_id)}); event {event_id}, first sent after it and handed back "
                    f"at {self.at(handed)}, went again at {self.at(went)} on #{arrival.connection} and was answered "
                    f"at {self.at(head)}: in its place the call would have been answered "
                    f"{(due + margin + stall - head) * 1000:.0f} ms before its deadline; the oldest call waiting "
                    f"then had {oldest_left * 1000:.0f} ms left, the longest answer of the last deadline took "
                    f"{longest * 1000:.0f} ms (a stall of {stall * 1000:.0f} ms allowed for)"))
                break

    def quiet_windows(self):
        """The windows in which calls waited and nothing happened on either
        side (module_threads.quiet_windows), each begun TRIM after its event
        and any stall then. The calls' deadlines count among the events (the
        client ends a call there, before the callers' loop stamps its end),
        and so do the long runs of the collector (ThreadSampler)."""
        run = self.run
        events = [t for c in run.log.connections for t in (
            c.accepted, c.settings_at, c.ack_at, c.broken_at, c.failed_at, c.ended_at,
            *(t for t, _ in c.goaways), *(t for t, _ in c.client_resets), *c.writes)]
        events += [t for arrivals in self.arrivals.values() for a in arrivals for t in (a.time, a.disowned_at)]
        events += [c.start + self.deadline for c in run.calls]
        events += [t for collection in run.collections for t in collection]
        calls = [(c.start, c.end if c.end is not None else c.start + run.bound) for c in run.calls]
        trim = TRIM * self.scale
        windows = quiet_windows(events, calls, trim, begin=run.started, end=run.finished)
        # A stall as the window begins holds the client's taking up the event.
        return [(lo + self.stall_during(lo - trim, lo), hi) for lo, hi in windows
                if hi - lo - self.stall_during(lo - trim, lo) >= SHORTEST_WINDOW]

    def busiest(self, windows):
        return busiest(self.run.samples, windows)

    def idle(self):
        worst = self.busiest(self.quiet_windows())
        if worst is not None and not worst.idle():
            yield Violation("idle", f"from {self.at(worst.begin)} to {self.at(worst.end)}, {worst.text()} and nothing "
                                    f"arrived")

    def waiting_at(self, moment):
        """The calls waiting for a connection at `moment`, with the first
        arrival of each after it (None: none): open then (not ending within
        SLACK after), never sent or handed back where they last arrived
        before it."""
        for call in self.run.calls:
            if call.start >= moment or (call.end is not None and call.end <= moment + self.slack):
                continue
            arrivals = self.arrivals.get(call.event_id, [])
            before = [a for a in arrivals if a.time < moment]
            after = [a for a in arrivals if a.time >= moment]
            # Handed back (and known to be) by then, or never sent.
            if not before or (not before[-1].processed and before[-1].disowned_at <= moment - self.slack):
                yield call, after[0] if after else None

    def connect(self):
        if self.run.connect_error is not None:
            yield Violation("connect", f"every connect of the client failed: {self.run.connect_error}")
        for c in self.connections[1:]:
            if self.plan_of(c.index).ack_ms is None or c.settings_at is None:
                continue
            # It stopped taking calls: its first GOAWAY, its end, an
            # undecodable head.
            stops = [t for t, _ in c.goaways] + [c.ended_at, c.broken_at]
            stopped = min((t for t in stops if t is not None), default=math.inf)
            # A call handed back waits while the resend budget has no room.
            one_until_acknowledged = self.one_until_acknowledged(c.settings_at)
            late = None
            for call, first in self.waiting_at(c.settings_at):
                if self.budget_spent(call.event_id, c.settings_at):
                    continue
                arrived = first.time if first is not None else math.inf
                end = call.end if call.end is not None else math.inf
                stall = self.stall_during(c.settings_at, min(arrived, end))
                due = c.settings_at + CONNECT_SLACK * self.scale + stall
                if stopped <= due or (first is None and end <= due):
                    continue  # gone at once, or the call ended first
                after_ack = c.ack_at is not None and arrived >= c.ack_at and not stall
                if arrived > due or after_ack:
                    late = (call, first, arrived, stall)
                    break
            if late is None:
                continue
            call, first, arrived, stall = late
            held = ""
            if one_until_acknowledged:
                # Any call that went at once (a call handed back a moment
                # before, which the client sends first, among them) took the
                # one place.
                most = 1
                due = c.settings_at + CONNECT_SLACK * self.scale + self.stall_during(c.settings_at, arrived)
                went = sum(1 for a in self.on_connection.get(c.index, ())
                           if a.time <= due and (c.ack_at is None or a.time < c.ack_at))
                if went >= most:
                    continue
                held = f"; {went} call(s) went at once where it was held to {most}"
            where = f"at {self.at(arrived)} on #{first.connection}" if first is not None else "nowhere"
            yield Violation("connect", (
                f"event {call.event_id} waited from {self.at(call.start)}; #{c.index} sent its SETTINGS at "
                f"{self.at(c.settings_at)}, its acknowledgment at {self.at(c.ack_at)}; the call arrived "
                f"{where} and ended at {self.at(call.end)}: {call.outcome!r} (a stall of "
                f"{stall * 1000:.0f} ms allowed for{held})"))

    @functools.cached_property
    def further_heads(self):
        """Every request head of a call after one the server read, by the
        time it arrived, but those turned away unread: the client sends such
        a call again as if that head had never gone, and gives back what it
        drew on the budget."""
        return [a.time for a in self.further_arrivals]

    @functools.cached_property
    def further_arrivals(self):
        """The arrivals of further_heads, in the same order."""
        further = []
        for arrivals in self.arrivals.values():
            read_before = False
            for a in arrivals:
                unread = self.unread(a)
                if read_before and not unread:
                    further.append(a)
                read_before = read_before or not unread
        return sorted(further, key=lambda a: a.time)

    @functools.cached_property
    def seen_kept(self):
        """Each call a connection kept, as (taken at, the latest the client
        can have seen it kept: its answer, the connection's first GOAWAY
        after it, or its end; when it stopped being kept, or inf; the
        latest the client can have seen that, or inf). What the server
        refused it never kept, whatever a GOAWAY claimed before
        (#kept-calls). A call a later GOAWAY disowned was kept until then;
        the client has seen it go SLACK after, or as soon as it sends again
        any call the same connection disowned at or after it: a
        connection's frames are read in order."""
        seen = []
        for index, arrivals in self.on_connection.items():
            c = self.run.log.connections[index]
            answered = {a.stream: a.head_at for a in c.answers}
            kept = [a for a in arrivals
                    if a.processed or (not a.refused and a.disowned_at is not None and a.disowned_at > a.time)]
            gone = {}
            sent_again = math.inf  # the earliest resend of a call disowned at or after it
            for a in sorted((a for a in kept if not a.processed), key=lambda a: a.disowned_at, reverse=True):
                sent_again = min(sent_again, self.next_arrival(a))
                gone[id(a)] = min(a.disowned_at + self.slack, sent_again)
            # A call the peer refused or disowned after it answered a probe
            # sent behind its head (a PING or SETTINGS frame it answers as it
            # reads them, before its script decides): the client may count
            # it kept from that answer until it sees the refusal or the
            # GOAWAY (#kept-calls).
            vouched, kept_ids = {}, {id(a) for a in kept}
            for a in arrivals:
                if a.processed or a.disowned_at is None or id(a) in kept_ids:
                    continue
                vouched[id(a)] = min((t for t, read in c.probes if t < a.disowned_at and read >= self.read_order(a)),
                                     default=None)
            for a in kept:
                known = [answered.get(a.stream), c.ended_at, c.broken_at, *(t for t, _ in c.goaways if t >= a.time)]
                seen.append((a.time, min((t for t in known if t is not None), default=math.inf),
                             math.inf if a.processed else a.disowned_at, gone.get(id(a), math.inf)))
            for a in arrivals:
                if vouched.get(id(a)) is not None:
                    seen.append((a.time, vouched[id(a)], a.disowned_at, a.disowned_at + self.slack))
        return seen

    @functools.cached_property
    def request_order(self):
        """id(arrival) -> how many requests its connection had read with it
        (client streams go out, and are read, in the order of their ids)."""
        order = {}
        for arrivals in self.on_connection.values():
            for n, a in enumerate(sorted(arrivals, key=lambda a: a.stream), start=1):
                order[id(a)] = n
        return order

    def read_order(self, arrival):
        return self.request_order[id(arrival)]

    @functools.cached_property
    def following(self):
        """id(arrival) -> when its call arrived next (inf: never)."""
        return {id(a): b.time for arrivals in self.arrivals.values() for a, b in zip(arrivals, arrivals[1:])}

    def next_arrival(self, arrival):
        return self.following.get(id(arrival), math.inf)

    @functools.cached_property
    def closed_at(self):
        """id(arrival) -> when its stream closed: its answer, its hand-back,
        the client's reset or its connection's end, whichever came first
        (inf: never)."""
        closed = {}
        for index, arrivals in self.on_connection.items():
            c = self.run.log.connections[index]
            answered = {a.stream: a.head_at for a in c.answers}
            reset = {stream: t for t, stream in c.client_resets}
            for a in arrivals:
                ends = [answered.get(a.stream), reset.get(a.stream), a.disowned_at, c.ended_at, c.broken_at]
                closed[id(a)] = min((t for t in ends if t is not None and t >= a.time), default=math.inf)
        return closed

    @functools.cached_property
    def open_streams(self):
        """(opened at, the latest running total of when each stream opened
        before it closed): every arrival until closed_at."""
        spans = sorted((a.time, self.closed_at[id(a)]) for arrivals in self.arrivals.values() for a in arrivals)
        opened, latest_close, latest = [], [], -math.inf
        for begin, end in spans:
            latest = max(latest, end)
            opened.append(begin)
            latest_close.append(latest)
        return opened, latest_close

    def none_open(self, moment):
        """Whether no stream was surely open at `moment` on any connection:
        then nothing could pay into the budget, and a call handed back goes
        all the same."""
        opened, latest_close = self.open_streams
        before = bisect.bisect_left(opened, moment - self.slack)
        return before == 0 or latest_close[before - 1] <= moment + self.slack

    def budget_spent(self, event_id, moment):
        """Whether a call handed back before `moment` may have waited for
        the budget then: the room at `moment` counted at its strictest (every
        further head that may fall in the window, only the kept calls surely
        seen within it) is none."""
        if not any(a.time < moment for a in self.arrivals.get(event_id, ())):
            return False
        return self.strictest_room(moment) <= 0

    @functools.cache
    def strictest_room(self, moment):
        slack = self.slack + self.stall_during(moment - KEPT_WINDOW, moment)
        heads = sum(1 for t in self.further_heads if moment - KEPT_WINDOW - slack < t <= moment + slack)
        kept = sum(1 for taken, known, unkept, _ in self.seen_kept
                   if taken > moment - HEADS_WINDOW + slack and known <= moment - slack and unkept > moment + slack)
        return RESERVE + PER_KEPT * kept - heads

    def held_by_budget(self, last, due):
        """Whether a call whose last head was handed back (refused or
        disowned) may have waited for the budget's room from then until it
        could no longer have been answered in time: the room at its
        strictest was none at its hand-back or just after a further head
        meanwhile."""
        if last.processed or self.unread(last) or last.disowned_at is None:
            return False
        until = due - self.plan_of(last.connection).late_ms / 1000
        begin = bisect.bisect_left(self.further_heads, last.disowned_at)
        end = bisect.bisect_right(self.further_heads, until)
        moments = [last.disowned_at, *(t + self.slack for t in self.further_heads[begin:end])]
        return any(self.strictest_room(t) <= 0 for t in moments)

    def resend_budget(self):
        """#resend-budget, against any server: at each further request
        head, the further heads that arrived over the window ending with it
        are at most the reserve plus twice the calls the server kept that
        the client may have seen kept over the window (and not yet seen
        refused or disowned: seen_kept). A head that went while no stream was
        open on any connection does not count, one at a time: none open
        by the peer's record (none_open), none that came in the same read
        before it (the client sent both before it could read what became of
        the first), and the one before it so had closed."""
        first_of_read = {}
        for arrivals in self.on_connection.values():
            for a in arrivals:
                key = a.connection, a.read
                first_of_read[key] = min(first_of_read.get(key, a.stream), a.stream)
        heads, alone_until = [], -math.inf
        for arrival in self.further_arrivals:
            if (arrival.time > alone_until and first_of_read[arrival.connection, arrival.read] == arrival.stream
                    and self.none_open(arrival.time)):
                alone_until = self.closed_at[id(arrival)]
            else:
                heads.append(arrival.time)
        seen = self.seen_kept
        first = worst = None  # (heads over the bound, in the window, kept, window start, head)
        for i, t in enumerate(heads):
            if first is not None and t > first[4] + KEPT_WINDOW:
                break  # the worst within a window after the first: the rest follow from them
            slack = self.slack + self.stall_during(t - KEPT_WINDOW, t)
            in_window = i + 1 - bisect.bisect_right(heads, t - HEADS_WINDOW + slack)
            kept = sum(1 for taken, known, _, gone in seen
                       if taken <= t + slack and known >= t - KEPT_WINDOW - slack and gone > t)
            over = in_window - RESERVE - PER_KEPT * kept
            if over > 0:
                window = (over, in_window, kept, t - HEADS_WINDOW + slack, t)
                first = first or window
                worst = max(worst or window, window)
        if first is None:
            return
        texts = [f"{n} further request heads arrived from {self.at(begin)} to {self.at(t)}: at most {RESERVE} + "
                 f"{PER_KEPT} x {kept} calls kept over the window" for _, n, kept, begin, t in (first, worst)]
        yield Violation("resend-budget", texts[0] + (f"; {worst[0]} over it in the worst, {texts[1]}"
                                                     if worst is not first else ""))
