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

from module_threads import PER_CALL, SHORTEST_WINDOW, TRIM, busiest, quiet_windows

# In the order the Checker yields them (random_scenarios.py tells each).
INVARIANTS = ("sends-per-call", "processed-twice", "connections", "failed-at-once", "answered-failed", "late-end",
              "liveness", "resent-at-once", "passed-over", "idle", "connect", "resend-budget", "probes")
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
# The resend budget (docs/reconnects.md#resend-budget): further request
# heads (a call's heads after its transparent resend) over a window, beyond
# what the calls that paid in it pay for (each once: answered, or kept by a
# GOAWAY naming it).
RESERVE = 32
PER_PAID = 2
HEADS_WINDOW = 9.9  # seconds over which the further heads count, at least
PAID_WINDOW = 10.0  # seconds over which the calls that paid count, at most
# The client's PINGs and empty SETTINGS frames a server that answers may
# see, per call it answered: the client sends no probes to learn what the
# server read, only the PING of a call that timed out on a connection
# silent since its head (connection.md#liveness), which the check allows
# besides.
PROBES_PER_ANSWER = 0.1
MAX_STREAM_ID = 2**31 - 1  # a GOAWAY naming it names no stream (RFC 9113 §6.8)
# How long the client remembers a connection that kept few (its recent
# window, docs/reconnects.md#connections-that-keep-few).
RECENT_WINDOW = 10.0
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
        self.arrivals = run.log.arrivals
        for arrivals in self.arrivals.values():
            arrivals.sort(key=lambda a: a.time)
        # Each connection's kept calls: (taken at, disowned at, or inf when
        # kept to the end). A later GOAWAY can lower the last stream id: the
        # call was kept until then, however briefly. A refusal keeps a call
        # only if it came later than a scheduling delay.
        self.kept = {}
        for arrivals in self.arrivals.values():
            for a in arrivals:
                until = math.inf if a.processed else a.disowned_at
                if a.processed or (a.disowned_at is not None
                                   and a.disowned_at > a.time + (SLACK if a.refused else 0)):
                    self.kept.setdefault(a.connection, []).append((a.time, until))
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
        """The plan connection `index` followed: the reload's, where it was
        accepted after the scenario's reload."""
        scenario = self.run.scenario
        return scenario.reloaded if self.run.log.connections[index].reloaded else scenario.plan_for(index)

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

    def read_hand_backs(self, arrivals):
        """How many of `arrivals` the server read and handed back: refused,
        or disowned by a GOAWAY, but not turned away unread (#resends). The
        first such hand-back sends the call again at once (its transparent
        resend); each head after a second draws on the resend budget."""
        return sum(1 for a in arrivals if not a.processed and not self.unread(a))

    @functools.cached_property
    def partly_read(self):
        """(index, when, handed back at) of each connection whose GOAWAY
        disowned request heads whose request never came whole (random_peer's
        partial_heads; not one that turned the connection away unread):
        the earliest such head, and the GOAWAY that disowned them. The
        client took those calls as read and handed back, and the peer cannot
        tell which calls they were."""
        partly = []
        for c in self.run.log.connections:
            if not c.goaways or not c.partial_heads:
                continue
            sent, last = c.goaways[0]
            if last == 0 and (c.ack_at is None or sent < c.ack_at):
                continue  # turned away unread: as if never sent
            lowest = min(last for _, last in c.goaways)
            heads = [(t, stream) for t, stream in c.partial_heads if stream > lowest]
            if heads:
                highest = max(stream for _, stream in heads)
                back = min(t for t, last in c.goaways if last < highest)
                partly.append((c.index, min(t for t, _ in heads), back))
        return partly

    @functools.cached_property
    def partial_times(self):
        """When each request head seen only in part came, on the
        connections of partly_read: any may have drawn on the resend
        budget."""
        partly = {index for index, _, _ in self.partly_read}
        return sorted(t for c in self.run.log.connections if c.index in partly for t, _ in c.partial_heads)

    def hidden_hand_backs(self, call, arrivals, before):
        """The read hand-backs `call` may have had before `before` that the
        peer did not see whole, as the times they were handed back: one per
        connection in partly_read whose partial heads came while the call
        was open, that has no arrival of it (in the client's favour: any
        such call may have been one)."""
        on = {a.connection for a in arrivals}
        return [back for index, t, back in self.partly_read
                if index not in on and call.start - self.slack <= t <= before + self.slack]

    def refused_after_resend(self, call, arrivals):
        """The arrival of `arrivals` at which the server refused the call
        after its transparent resend (a refusal among its read hand-backs
        from the second on, hidden_hand_backs counted): the call fails
        there by rule (#resends), and never goes again. None if there is
        none."""
        reads = 0
        for a in arrivals:
            if a.processed or self.unread(a):
                continue
            reads += 1
            if a.refused and reads + len(self.hidden_hand_backs(call, arrivals, a.time)) >= 2:
                return a
        return None

    @functools.cached_property
    def kept_few(self):
        """(from, until) of each connection that may have counted as one
        that kept few (#connections-that-keep-few): by its end its GOAWAYs
        had disowned more calls than it kept (one at least; heads seen only
        in part count among those disowned), remembered from its first
        GOAWAY until RECENT_WINDOW after its last or its end (in the
        client's favour: whatever refuted it aside)."""
        spans = []
        for c in self.connections:
            if not c.goaways:
                continue
            arrivals = self.on_connection.get(c.index, [])
            kept = sum(a.processed for a in arrivals)
            lowest = min(last for _, last in c.goaways)
            disowned = (sum(1 for a in arrivals if not a.processed and not a.refused and not self.unread(a))
                        + sum(1 for _, stream in c.partial_heads if stream > lowest))
            if kept >= 1 and disowned > kept:
                last = max([t for t, _ in c.goaways] + ([c.ended_at] if c.ended_at is not None else []))
                spans.append((c.goaways[0][0] - self.slack, last + RECENT_WINDOW + self.slack))
        return spans

    def pattern_may_stand(self, begin, end):
        """Whether two connections that kept few (kept_few) may have been
        remembered together at some moment from `begin` to `end`: a pattern
        then held each new connection to what they kept and one more, and
        lifted that only as its answers came (#connections-that-keep-few)."""
        edges = sorted([(max(lo, begin), 1) for lo, hi in self.kept_few if lo <= end and hi >= begin]
                       + [(min(hi, end), -1) for lo, hi in self.kept_few if lo <= end and hi >= begin],
                       key=lambda edge: (edge[0], -edge[1]))
        remembered = 0
        for _, step in edges:
            remembered += step
            if remembered >= 2:
                return True
        return False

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
                      self.idle, self.connect, self.resend_budget, self.probes):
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
            wrong = [self.sent_again_wrongly(order) for order in orders]
            if all(wrong):
                further = max(0, len(arrivals) - sum(self.unread(a) for a in arrivals) - 2)
                unread = sum(self.unread(a) for a in arrivals[:-1])
                yield Violation("sends-per-call", (
                    f"event {event_id} arrived {len(arrivals)} times (2, {further} further head(s), {unread} after a "
                    f"turn-away unread): {wrong[0]}: {self.arrivals_text(event_id)}"))

    def sent_again_wrongly(self, arrivals):
        """Why `arrivals`, in this order, break #resends, or None: a call
        goes again only after a head the server did not process, and not
        once the server refused it after its transparent resend. So it
        reaches the server at most twice, plus once per further head (the
        resend budget bounds those), plus once per turn-away unread."""
        reads = 0
        for a in arrivals[:-1]:
            if a.processed:
                return f"it went again after #{a.connection} stream {a.stream} processed it"
            if self.unread(a):
                continue
            reads += 1
            if a.refused and reads >= 2:
                return (f"it went again after #{a.connection} refused stream {a.stream}, after its transparent "
                        f"resend")
        return None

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
                    spared = sum(index in self.spared for _, index in inside[first:last + 1])
                    allowed = BUDGET + backoff_steps(span, self.base_ms) + kept + spared
                    if count > allowed:
                        yield Violation("connections", (
                            f"{count} connections accepted (#{inside[first][1]} to #{inside[last][1]}) "
                            f"from {self.at(inside[first][0])} to {self.at(inside[last][0])}, no answer from "
                            f"{'the start' if begin == -math.inf else self.at(begin - self.slack)} to "
                            f"{self.at(end)}: at most {allowed} ({kept} kept a call and failed none, {spared} attempted "
                            f"before the latest cost)"))
                        return

    def cost_moment(self, c):
        """The latest moment connection `c` may have cost (#cost), and when
        it stopped taking calls; (None, None) if it never cost: it
        answered, never stopped, or kept a call it never failed. One that
        stopped keeping nothing costs then; one that kept calls, once the
        last of them was handed back or it failed one."""
        stops = [t for t, _ in c.goaways[:1]] + [t for t in (c.ended_at, c.broken_at) if t is not None]
        if c.answers or not stops:
            return None, None
        stop = min(stops)
        # A connection's frames are read in the order it sent them: a call
        # handed back after the stop was still kept when the client saw it.
        kept = [a for a in self.on_connection.get(c.index, ()) if a.time <= stop + self.slack
                and (a.processed or a.disowned_at > stop)]
        if not kept:
            return stop, stop
        if c.failed_at is not None:
            return max(stop, c.failed_at), stop
        if any(a.processed for a in kept):
            return None, None
        return max(a.disowned_at for a in kept), stop

    @functools.cached_property
    def spared(self):
        """The connections that may have cost nothing for having been
        attempted before the latest cost while the server answered (#cost:
        one event ends the connections the server holds then, and costs
        once): taken in the order of their cost_moment, one accepted before
        the latest moment one cost, or within two slacks after it (the
        client sees the cost a slack later, and a connection it attempted
        before that is accepted up to a slack after), is spared, if an
        answer came between the cost before and that one (each within a
        slack). One accepted later was made to replace it, and costs on its
        own; so does every connection when no answer came between."""
        answered = sorted(answer.head_at for c in self.connections for answer in c.answers)
        moments = sorted((moment, c.index) for c in self.run.log.connections
                         for moment, _ in [self.cost_moment(c)] if moment is not None)
        spared, latest, before = set(), None, -math.inf
        for moment, index in moments:
            if latest is not None and self.run.log.connections[index].accepted < latest + 2 * self.slack:
                spared.add(index)
                continue
            start = bisect.bisect_right(answered, before - self.slack)
            latest = moment if start < len(answered) and answered[start] < moment + self.slack else None
            before = moment
        return spared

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

    def hands_back(self, connection):
        """Whether `connection` hands back, by its plan, every call it does
        not answer (Scenario.hands_back; a connection that took the
        reload's plan is judged by that)."""
        return not connection.reloaded and self.run.scenario.hands_back(connection.index)

    def beyond_capacity(self):
        """Whether the scenario's connections cannot carry its calls in
        time, whatever the client does, once their pattern stands: each
        keeps at most `least` calls (the least a plan of its palette keeps)
        and is given that and one more (#connections-that-keep-few), and no
        more connections take calls or are being made at once than the
        connection budget (#the-next-connection). More calls open at once
        than those BUDGET connections take wait for connections to turn
        over, each made, given its share and gone away before the next
        takes its place: how fast that goes is the speed of the peer's
        handshakes and of its loop, which no rule of the client's bounds."""
        scenario = self.run.scenario
        least = min((p.answers for p in scenario.palette if p.answers is not None), default=None)
        if least is None:
            return False
        return max(scenario.prelude, scenario.callers) > BUDGET * (least + 1)

    def working(self):
        """Whether every connection's plan works, its answers due well
        within the deadline, but for the connections that hand back every
        call they do not answer (hands_back: their calls go on to the
        connections after them). Not a server that keeps a few calls per
        connection with more calls open at once than its connections can
        carry (beyond_capacity); one that keeps few for fewer calls is held
        to it like any other."""
        scenario = self.run.scenario
        if scenario.keeps_few() and self.beyond_capacity():
            return False
        margin = ANSWER_MARGIN * self.scale
        plans = [self.plan_of(c.index) for c in self.run.log.connections if not self.hands_back(c)]
        return all(p.works and p.late_ms / 1000 <= self.deadline - margin for p in plans)

    def liveness(self):
        if not self.working():
            return
        for call in self.run.calls:
            if call.outcome in ("ok", CANCELLED):
                continue
            arrivals = self.arrivals.get(call.event_id, [])
            if self.refused_after_resend(call, arrivals) is not None:
                continue  # it fails by rule
            end = call.end if call.end is not None else math.inf
            stall = self.stall_during(call.start, end)
            due = call.start + self.deadline - ANSWER_MARGIN * self.scale - stall
            if arrivals and not arrivals[-1].processed and arrivals[-1].disowned_at > due:
                continue  # the server held it, unprocessed, until no answer could come in time
            # From its latest hand-back on, a connection that keeps all it is
            # given leaves no excuse but the resend budget's: #invariants
            # promises such a server every call within its deadline that the
            # budget lets go.
            handed = next((a for a in reversed(arrivals) if not a.processed), None)
            # Waiting while a pattern of keeping few stood, it may have
            # found every connection given its share (#waiting).
            if timed_out(call) and self.pattern_may_stand(handed.disowned_at if handed else call.start, due):
                continue
            keeper = self.keeper_in_time(handed.disowned_at, due) if handed is not None else None
            if arrivals and keeper is None:
                last = arrivals[-1]
                if last.time + self.plan_of(last.connection).late_ms / 1000 > due:
                    continue  # its answer was not due in time
            if self.held_by_budget(call, arrivals, due, keeper):
                continue
            could = "" if keeper is None else f"; {self.keeper_text(*keeper)}"
            yield Violation("liveness", (
                f"event {call.event_id} from {self.at(call.start)} to {self.at(call.end)} failed: "
                f"{call.outcome!r}, every connection working; arrivals: {self.arrivals_text(call.event_id) or 'none'} "
                f"({self.read_hand_backs(arrivals)} read and handed back, "
                f"{len(self.hidden_hand_backs(call, arrivals, end))} more may have been of heads seen only in part; "
                f"a stall of {stall * 1000:.0f} ms allowed for){could}"))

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
            back = handed[-1].disowned_at if handed else call.start
            if sum(not self.unread(a) for a in handed) + len(self.hidden_hand_backs(call, arrivals, back)) > 1:
                continue  # its one resend spent
            # The latest hand-back: whatever the client did with it after.
            moment = handed[-1].disowned_at if handed else call.start
            end = call.end if call.end is not None else math.inf
            stall = self.stall_during(call.start, end)
            due = call.start + self.deadline - ANSWER_MARGIN * self.scale - stall
            connecting = CONNECT_SLACK * self.scale
            connecting += self.stall_during(moment, moment + connecting)
            keeper = self.keeper_in_time(moment, due, moment + connecting)
            if keeper is None or self.pattern_may_stand(moment, due):
                continue  # none in time, or connections held to their share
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
                # One the server processed went back nowhere: two arrivals
                # stamped out of the order they were sent in (sends-per-call
                # weighs both orders).
                if not before.processed and not self.unread(before):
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
        it was giving), the one order in which a later call may go first;
        or the call's next head drew on the resend budget, the later one's
        did not, and the budget's room at its strictest was none then."""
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
            # Its next head draws on the resend budget: while the budget has
            # no room, heads that do not draw on it go first (#order).
            draws = self.read_hand_backs(arrivals) + len(self.hidden_hand_backs(call, arrivals, back)) >= 2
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
                if draws and id(arrival) not in self.drawing and self.strictest_room(went) <= 0:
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
        and any stall then, once the client took up the calls started and
        handed back before it (PER_CALL each). The calls' deadlines count
        among the events (the client ends a call there, before the callers'
        loop stamps its end), and so do the long runs of the collector
        (ThreadSampler)."""
        run = self.run
        events = [t for c in run.log.connections for t in (
            c.accepted, c.settings_at, c.ack_at, c.broken_at, c.failed_at, c.ended_at,
            *(t for t, _ in c.goaways), *(t for t, _ in c.client_resets), *c.writes)]
        events += [t for arrivals in self.arrivals.values() for a in arrivals for t in (a.time, a.disowned_at)]
        events += [c.start + self.deadline for c in run.calls]
        events += [t for collection in run.collections for t in collection]
        calls = [(c.start, c.end if c.end is not None else c.start + run.bound) for c in run.calls]
        # Each call started, and each handed back, is one for the client to
        # take up.
        given = [c.start for c in run.calls] + [a.disowned_at for arrivals in self.arrivals.values() for a in arrivals]
        trim = TRIM * self.scale
        windows = quiet_windows(events, calls, trim, begin=run.started, end=run.finished, work=given,
                                per_call=PER_CALL * self.scale)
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
            # While a pattern of keeping few stands, the connection is given
            # its share and no more until its answers come.
            held_to_share = self.pattern_may_stand(c.settings_at - self.slack, c.settings_at + self.slack)
            late = None
            for call, first in self.waiting_at(c.settings_at):
                if self.budget_spent(call, c.settings_at):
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
            if one_until_acknowledged or held_to_share:
                # Any call that went at once (a call handed back a moment
                # before, which the client sends first, among them) took the
                # one place, or a place of its share.
                most = 1
                due = c.settings_at + CONNECT_SLACK * self.scale + self.stall_during(c.settings_at, arrived)
                went = sum(1 for a in self.on_connection.get(c.index, ())
                           if a.time <= due and (c.ack_at is None or a.time < c.ack_at))
                if went >= most:
                    continue
                held = f"; {went} call(s) went at once where it was held to {'one' if one_until_acknowledged else 'its share'}"
            where = f"at {self.at(arrived)} on #{first.connection}" if first is not None else "nowhere"
            yield Violation("connect", (
                f"event {call.event_id} waited from {self.at(call.start)}; #{c.index} sent its SETTINGS at "
                f"{self.at(c.settings_at)}, its acknowledgment at {self.at(c.ack_at)}; the call arrived "
                f"{where} and ended at {self.at(call.end)}: {call.outcome!r} (a stall of "
                f"{stall * 1000:.0f} ms allowed for{held})"))

    @functools.cached_property
    def budget_draws(self):
        """Every request head that drew on the resend budget, by the time it
        arrived: a call's heads after its transparent resend (its second
        read head), as (arrived, when a turn-away unread gave it back, or
        inf). A head turned away unread gives back what it drew, and the
        call goes again as if that head had never gone."""
        return self.drew_on_budget[0]

    @functools.cached_property
    def drawing(self):
        """id() of each arrival in budget_draws."""
        return self.drew_on_budget[1]

    @functools.cached_property
    def drew_on_budget(self):
        """budget_draws, and the set of their arrivals' id()."""
        draws = []
        for arrivals in self.arrivals.values():
            reads = 0
            for a in arrivals:
                unread = self.unread(a)
                if reads >= 2:
                    draws.append((a.time, a.disowned_at if unread else math.inf, id(a)))
                reads += not unread
        return [(t, given_back) for t, given_back, _ in sorted(draws)], {key for _, _, key in draws}

    @functools.cached_property
    def paid(self):
        """When the calls paid into the resend budget, as two sorted lists:
        the earliest each may have paid (for the bound: in the client's
        favour), and when each surely did (for the strictest room). A call
        pays once (#resend-budget): at the first answer head on any of its
        streams, or at the first GOAWAY whose last stream id (not 2^31-1,
        which names no stream) named one of its streams while open and
        unanswered (#kept-calls): the client had opened it, as the peer
        read it, and not yet reset it, seen it refused or lost it."""
        may = sorted(earliest for earliest, _ in self.paid_by_call.values() if earliest < math.inf)
        sure = sorted(surely for _, surely in self.paid_by_call.values() if surely < math.inf)
        return may, sure

    @functools.cached_property
    def paid_by_call(self):
        """event id -> (the earliest it may have paid, when it surely did),
        as paid tells them (inf: never)."""
        answered = {(c.index, a.stream): a.head_at for c in self.run.log.connections for a in c.answers}
        by_call = {}
        for event_id, arrivals in self.arrivals.items():
            earliest = surely = math.inf
            for a in arrivals:
                c = self.run.log.connections[a.connection]
                head = answered.get((a.connection, a.stream))
                if head is not None:
                    earliest, surely = min(earliest, head), min(surely, head)
                naming = next(((t, last) for t, last in c.goaways if last != MAX_STREAM_ID), None)
                if naming is None or naming[1] < a.stream:
                    continue
                t = naming[0]
                resets = [r for r, stream in c.client_resets if stream == a.stream]
                ends = [*resets, a.disowned_at if a.refused else None, c.ended_at, c.broken_at]
                closed = min((e for e in ends if e is not None), default=math.inf)
                if t <= closed + self.slack:
                    earliest = min(earliest, t)
                if a.time + self.slack < t and t + self.slack < closed:
                    surely = min(surely, t)
            by_call[event_id] = earliest, surely
        return by_call

    @functools.cached_property
    def further_arrivals(self):
        """(arrival, event id) of the budget_draws not given back, by the
        time they arrived."""
        further = []
        for event_id, arrivals in self.arrivals.items():
            further += [(a, event_id) for a in arrivals if id(a) in self.drawing and not self.unread(a)]
        return sorted(further, key=lambda pair: pair[0].time)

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
    def awaiting_payment(self):
        """(opened at, the latest running total of until when each stream
        opened before it might still pay): every arrival until it closed or
        its call paid (at the earliest it may have)."""
        spans = sorted((a.time, min(self.closed_at[id(a)], self.paid_by_call[event_id][0]))
                       for event_id, arrivals in self.arrivals.items() for a in arrivals)
        opened, latest_end, latest = [], [], -math.inf
        for begin, end in spans:
            latest = max(latest, end)
            opened.append(begin)
            latest_end.append(latest)
        return opened, latest_end

    def nothing_may_pay(self, moment):
        """Whether no open stream could surely still pay at `moment`, on any
        connection (every one opened by then had closed, or its call had
        paid): then a head may go beyond the budget's room, one at a
        time."""
        opened, latest_end = self.awaiting_payment
        before = bisect.bisect_left(opened, moment - self.slack)
        return before == 0 or latest_end[before - 1] <= moment + self.slack

    @functools.cached_property
    def further_heads(self):
        """The times of the budget_draws not given back: a call's third and
        later read heads."""
        return [t for t, given_back in self.budget_draws if given_back == math.inf]

    def budget_spent(self, call, moment):
        """Whether `call`, handed back before `moment`, may have waited for
        the budget then: its next head draws on it (it was read and handed
        back twice, hidden_hand_backs counted), and the room at `moment`
        counted at its strictest is none."""
        before = [a for a in self.arrivals.get(call.event_id, ()) if a.time < moment]
        hidden = len(self.hidden_hand_backs(call, before, moment))
        return self.read_hand_backs(before) + hidden >= 2 and self.strictest_room(moment) <= 0

    @functools.cache
    def strictest_room(self, moment):
        """The resend budget's room at `moment` at its strictest: the
        reserve, plus two for each call that surely paid in the window and
        was surely seen to by then, less every head that drew on it and may
        be in the window and not yet given back, heads seen only in part
        among them."""
        slack = self.slack + self.stall_during(moment - PAID_WINDOW, moment)
        heads = sum(1 for t, given_back in self.budget_draws
                    if moment - PAID_WINDOW - slack < t <= moment + slack and given_back > moment - slack)
        partial = self.partial_times
        heads += (bisect.bisect_right(partial, moment + slack)
                  - bisect.bisect_right(partial, moment - PAID_WINDOW - slack))
        sure = self.paid[1]
        paid = bisect.bisect_right(sure, moment - slack) - bisect.bisect_right(sure, moment - HEADS_WINDOW + slack)
        return RESERVE + PER_PAID * max(0, paid) - heads

    def held_by_budget(self, call, arrivals, due, keeper=None):
        """Whether a call may have waited for the budget's room from its
        latest hand-back until it could no longer have been answered in
        time (by `keeper`, or by the connection that handed it back): its
        next head drew on the budget (read and handed back twice at least,
        hidden_hand_backs counted), and the room at its strictest was none
        at that hand-back or just after a further head meanwhile."""
        # Its latest hand-back: it may have waited from then, whether or not
        # it went again too late to be answered in time.
        handed = [i for i, a in enumerate(arrivals) if not a.processed]
        last = arrivals[handed[-1]] if handed else None
        before = arrivals[:handed[-1] + 1] if handed else []
        hidden = self.hidden_hand_backs(call, before, call.end if call.end is not None else due)
        if self.read_hand_backs(before) + len(hidden) < 2:
            return False
        back = max([*hidden, *([last.disowned_at] if last is not None else [])])
        answering = keeper[0] if keeper is not None else last.connection if last is not None else None
        until = due - (self.plan_of(answering).late_ms / 1000 if answering is not None else 0)
        begin = bisect.bisect_left(self.further_heads, back)
        end = bisect.bisect_right(self.further_heads, until)
        moments = [back, *(t + self.slack for t in self.further_heads[begin:end])]
        return any(self.strictest_room(t) <= 0 for t in moments)

    def resend_budget(self):
        """#resend-budget, against any server: at each further request
        head (a call's read head after its transparent resend), the further
        heads that arrived over the window ending with it are at most the
        reserve plus twice the calls that may have paid over the window
        (paid: each once, answered on any connection, open or ended by the
        client, or kept by a GOAWAY naming it). A head that went while no
        open stream could still pay does not count, one at a time: none
        such by the peer's record (nothing_may_pay), none that came in the
        same read before it (the client sent both before it could read what
        became of the first), and the one before it so had paid or
        ended."""
        # Requests one read brought were all sent before the client could
        # read what became of any of them.
        first_of_read = {}
        for arrivals in self.on_connection.values():
            for a in arrivals:
                key = a.connection, a.read
                first_of_read[key] = min(first_of_read.get(key, a.stream), a.stream)
        heads, alone_until = [], -math.inf
        for arrival, event_id in self.further_arrivals:
            if (arrival.time > alone_until and first_of_read[arrival.connection, arrival.read] == arrival.stream
                    and self.nothing_may_pay(arrival.time)):
                alone_until = min(self.closed_at[id(arrival)], self.paid_by_call[event_id][0])
            else:
                heads.append(arrival.time)
        paid_at = self.paid[0]
        first = worst = None  # (heads over the bound, in the window, calls paid, window start, head)
        for i, t in enumerate(heads):
            if first is not None and t > first[4] + PAID_WINDOW:
                break  # the worst within a window after the first: the rest follow from them
            slack = self.slack + self.stall_during(t - PAID_WINDOW, t)
            in_window = i + 1 - bisect.bisect_right(heads, t - HEADS_WINDOW + slack)
            paid = bisect.bisect_right(paid_at, t + slack) - bisect.bisect_left(paid_at, t - PAID_WINDOW - slack)
            over = in_window - RESERVE - PER_PAID * paid
            if over > 0:
                window = (over, in_window, paid, t - HEADS_WINDOW + slack, t)
                first = first or window
                worst = max(worst or window, window)
        if first is None:
            return
        texts = [f"{n} further request heads arrived from {self.at(begin)} to {self.at(t)}: at most {RESERVE} + "
                 f"{PER_PAID} x {paid} calls paid (answered, or kept by a GOAWAY naming them) over the window"
                 for _, n, paid, begin, t in (first, worst)]
        yield Violation("resend-budget", texts[0] + (f"; {worst[0]} over it in the worst, {texts[1]}"
                                                     if worst is not first else ""))

    def open_at_end(self, call):
        """Whether `call` was open on a connection when it ended: its last
        arrival not yet handed back then (SLACK in its favour)."""
        arrivals = self.arrivals.get(call.event_id)
        if not arrivals:
            return False
        last, end = arrivals[-1], call.end if call.end is not None else math.inf
        return last.processed or last.disowned_at >= end - self.slack

    def probes(self):
        """#resend-budget, fed by what the server did with the calls and by
        nothing the client asks: the client's PINGs and empty SETTINGS
        frames (after its first SETTINGS) are at most PROBES_PER_ANSWER per
        answered call, besides one PING for each call that timed out while
        open on a connection (its liveness PING, connection.md#liveness)."""
        answered = sum(len(c.answers) for c in self.connections)
        if not answered:
            return
        sent = sorted([(t, c.index, "PING") for c in self.connections for t in c.pings]
                      + [(t, c.index, "empty SETTINGS") for c in self.connections for t in c.empty_settings])
        timed_out_open = sum(1 for call in self.run.calls if timed_out(call) and self.open_at_end(call))
        allowed = PROBES_PER_ANSWER * answered + timed_out_open
        if len(sent) > allowed:
            shown = ", ".join(f"{kind} on #{index} at {self.at(t)}" for t, index, kind in sent[:8])
            yield Violation("probes", (
                f"{len(sent)} PINGs and empty SETTINGS frames for {answered} answered calls: at most "
                f"{PROBES_PER_ANSWER:g} x {answered} + {timed_out_open} calls timed out on a connection ({shown}"
                f"{', ...' if len(sent) > 8 else ''})"))
