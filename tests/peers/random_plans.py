"""What the connections of the randomized HTTP/2 peer do, drawn with a
seeded random.Random. A scenario follows from its seed alone: the number of
callers (1, 2, 8 or 16), the calls' deadline (300 to 1500 ms), how long
calls are made (0.5 to 1.5 s) and each connection's plan: from a palette of
one to three plans that the connections take in turn or pick at random, or
drawn afresh for each connection. About one scenario in four draws only
plans that work (Plan.works): every call they keep is answered. A plan
prints as one short line.

A connection answers its first `answers` requests (all of them when None),
each `late_ms` after it arrived, and then makes its turn: right after its
SETTINGS (`at_once`) or as request answers+1 arrives (crossing it):

  goaway       GOAWAY with last stream id `last`: "0" (none beyond the
               requests being answered), "first" (and the first other
               request), "highest" (every request seen), "max" (2^31-1)
               or a stream id ("1", "9": that stream and those below);
               then `after` with the kept requests beyond those being
               answered: "answer" them (and close once every answer is
               out), "hold" them (never answered, the connection stays
               open), "refuse" them (REFUSED_STREAM; `hold_ms` later, those
               that came meanwhile too; with `close_refused` it closes
               once its answers are out), or "reset"/"close" the connection
               `hold_ms` later (which also cuts the late answers still
               due).
               With `second`, a second GOAWAY `second_ms` after the first
               lowers the last stream id to `second` ("0", "first",
               "highest": counted among the requests it kept), never below
               a request whose answer has begun; the requests above it were
               not processed. Until then kept requests wait (those to
               "answer" are answered in their time).
               With `age_ms` (a connection age shorter than the handlers,
               as gRPC servers have), the first GOAWAY (last=max) comes
               `age_ms` after the SETTINGS whatever came, the second
               (last=highest) a little later, and every request until then
               is answered `late_ms` after it arrived (late_ms > age_ms).
  refuse       REFUSED_STREAM on the request (`every`: on every later one
               too; otherwise the later ones are answered)
  rst          RST_STREAM INTERNAL_ERROR likewise
  undecodable  a response head whose header block cannot be decoded
  reset/close  the TCP connection `hold_ms` later (reset: SO_LINGER 0, a
               RST); requests meanwhile are held. At once, the hold is 10 ms
               or more: the client has the SETTINGS by then
  silence      never answers again, never closes

Whatever the plan, the acknowledgment of the client's SETTINGS may come
`ack_ms` late (50 to 600 ms) or never (math.inf); never on connection 0,
whose connect a client that waits for it would hold for its whole bound.
A connection takes `streams` concurrent streams (h2's 100 unless the plan
says more), and may send its SETTINGS `settings_ms` after the accept (a
handshake over a round trip).

Seeds from KEEP_FEW_FIRST on draw servers that keep a few calls per
connection (family "keep-few"): 64, 256 or 1024 callers, every connection
answering its first 1, 2 or 5 requests (mostly within the deadline, else
after it) and turning the rest away with a GOAWAY as the next arrives; in
about a third of them every other connection instead turns calls away
unread (GOAWAY(0) as the first request arrives, its SETTINGS never
acknowledged). One keep-few seed in four (ADDED_SHARE) draws instead:
  proxies          keep-k proxies with callers back to back: connection 0
                   takes 2 to 8 calls first, keeps one and hands the rest
                   back (at once or late); every later connection, made
                   over a round trip (20 to 100 ms), keeps 2, 3 or 5,
                   answered a round trip after they arrive, and turns the
                   rest away with a GOAWAY as the next arrives or half a
                   round trip later; 16 or 64 callers for 1.5 to 3 s

Seeds from PATTERN_FIRST on draw the shapes a server's pattern is learned
from, their PINGs answered at once, late (0.2 to 2 s) or never:
  one-off          two calls first: connection 0 keeps one and hands the
                   other back; then 16 to 96 callers at once on working
                   connections (some with a connection age)
  late-hand-back   servers that keep 1, 2 or 5 calls per connection and
                   hand the rest back late: 30 to 200 ms after the request
                   that makes the turn, or with the last answer
  cancels          20 calls first, held by connection 0 until the client
                   has cancelled 1 to 5 of them, then GOAWAY keeping none
                   or the first; then callers on working connections that
                   answer within a third of the deadline (the calls wait
                   for two answers when the GOAWAY kept one)
One pattern seed in four (ADDED_SHARE) draws instead:
  restart          a restart during a burst: 256 or 1,024 calls at once on
                   connection 0, which goes away as the last arrives with
                   last stream id 0, 1 or 9 and answers only what it kept;
                   every later connection keeps all it is given; answers in
                   10 ms to 1.5 s, deadlines 2 s or 7 s

Seeds from BUDGET_FIRST on draw servers whose pattern no guess fits:
  varied-keep      64 to 1024 callers; each connection keeps 1, 2 or 3
                   calls drawn at random, or keep 1 with every 16th
                   connection keeping 2, or keep 1 alternating with 3 to 8,
                   or 2 alternating with 3; fast answers; GOAWAY as the next
                   request arrives
  late-then-short  2 to 8 calls first: connection 0 keeps one and hands the
                   rest back late (half to one deadline after the head);
                   then connections with an age shorter than their answers
  speeds-up        1 to 3 connections that keep one call each, then a few
                   that answer late in the deadline, then fast ones
One budget seed in four (ADDED_SHARE) draws instead:
  claim-refuse     a server that claims and then refuses: connection 0
                   holds the callers' first calls, sends GOAWAY with last
                   stream id 2^31-1 as the last arrives and refuses them
                   all at once (then, or 20 to 300 ms later; then closes,
                   or not); the connections after it claim and refuse
                   likewise (a moment after the first request beyond those
                   they answer: none, 1 or 5), or answer their first call
                   late and refuse every other as it arrives, or claim and
                   refuse in turn with short-lived ones that keep all they
                   are given; 64 to 1,024 callers

Seeds from RESEND_FIRST on draw the shapes a call's transparent resend and
a budget only answers pay into are for, one of five at random:
  late-restart     a restart that decides late: 256 or 1,024 calls at once
                   on connection 0, which keeps 1 (or none, or 9) and sends
                   its GOAWAY 0.1 to 5 s after the burst came in; every
                   later connection keeps all, and one answer after the
                   decision fits the deadline
  reload-turn-away a reload whose next connection acknowledges, then turns
                   calls away: connection 0 keeps 3 (or 6) of 256 or 512
                   calls, answers them slowly and disowns the rest; the 1
                   (or 2 or 3) after it acknowledge SETTINGS and PINGs at
                   once and send GOAWAY(0) 50 ms after their first request;
                   later connections keep all, answered in 20 to 100 ms
  ended-together   a reload that ends several connections at once while
                   others answer: connections 0 and 1 each keep one call,
                   answered late, and turn the rest away (a pattern of
                   keeping few: the next connections are made side by
                   side); those after them hold all they are given; at the
                   reload every one of those that answered nothing sends
                   GOAWAY(0) at the same moment, and the connections made
                   after it keep all (20 to 100 ms)
  late-onto-short  a late hand-back onto short-lived connections:
                   connection 0 holds 16 calls, keeps 1 and hands 15 back
                   with about 2 s of their deadline left; later connections
                   keep all, answer in 0.2 to 1.5 s and live 1 s (a
                   connection age)
  stream-limit     a healthy server with a limit of 8 streams per
                   connection, answers in 100 to 300 ms, 64 callers back to
                   back, deadlines that cover the queue

The added shapes are drawn with a random.Random of their own, so that the
other seeds of a family draw what they drew before.
"""

import dataclasses
import math
import random
from dataclasses import dataclass

TURNS = ("goaway", "refuse", "rst", "undecodable", "reset", "close", "silence")
KEEP_FEW_FIRST = 1_000_000_000  # the first seed of the keep-few family
PATTERN_FIRST = 2_000_000_000  # the first seed of the families a pattern is learned from
BUDGET_FIRST = 3_000_000_000  # the first seed of the families no pattern fits
RESEND_FIRST = 4_000_000_000  # the first seed of the families of the transparent resend
RESEND_FAMILIES = ("late-restart", "reload-turn-away", "ended-together", "late-onto-short", "stream-limit")
AT_ONCE_TURNS = ("goaway", "reset", "close")
GOAWAY_LASTS = ("0", "first", "highest")
AFTER_GOAWAY = ("answer", "hold", "refuse", "reset", "close")
MAX_STREAM_ID = 2**31 - 1
# The share of a family's seeds that draw its added shape (restart,
# proxies, claim-refuse).
ADDED_SHARE = 0.25
# The streams at once of a connection that takes a whole burst.
BURST_STREAMS = 4096


@dataclass(frozen=True)
class Plan:
    answers: int | None = None
    late_ms: int = 0
    turn: str | None = None
    at_once: bool = False
    last: str = "0"
    after: str = "hold"
    hold_ms: int = 0
    every: bool = True
    second: str | None = None  # the last stream id of a second, lower GOAWAY
    second_ms: int = 0
    age_ms: int = 0
    ack_ms: float | None = None  # the SETTINGS acknowledgment's delay; math.inf: never
    ping_ms: float | None = None  # the delay of its answers to the client's PINGs; math.inf: never
    # The turn comes this long after the request that makes it (0: as it
    # arrives), or with the last answer of the first `answers`
    # (`turn_with_answer`); the requests meanwhile wait, unprocessed.
    turn_ms: int = 0
    turn_with_answer: bool = False
    # The turn comes once the client has reset this many streams (the
    # requests meanwhile wait, unprocessed).
    turn_on_resets: int = 0
    # The turn comes as this many requests have arrived (the requests until
    # then wait, unprocessed).
    turn_on_requests: int = 0
    streams: int | None = None  # its limit of concurrent streams; None: h2's 100
    settings_ms: int = 0  # its SETTINGS this long after the connection came (a handshake's round trip)
    close_refused: bool = False  # after="refuse": closes once it has refused what it kept and answered the rest
    # At the scenario's reload (Scenario.reload_ms), if it has answered
    # nothing by then: GOAWAY(0), lowering what it kept, and it closes.
    ends_on_reload: bool = False

    def line(self):
        streams = f"; {self.streams} streams at once" if self.streams else ""
        settings = f"; SETTINGS {self.settings_ms}ms after the accept" if self.settings_ms else ""
        reload = "; at the reload, unanswered: goaway(last=0)" if self.ends_on_reload else ""
        return self.behaviour() + self.ack_text() + self.ping_text() + streams + settings + reload

    def ack_text(self):
        if self.ack_ms is None:
            return ""
        return "; SETTINGS never acknowledged" if self.ack_ms == math.inf else f"; SETTINGS ack {self.ack_ms}ms late"

    def ping_text(self):
        if self.ping_ms is None:
            return ""
        return "; PINGs never answered" if self.ping_ms == math.inf else f"; PINGs answered {self.ping_ms}ms late"

    def behaviour(self):
        late = f" late {self.late_ms}ms" if self.late_ms else ""
        if self.turn is None:
            return f"answer all{late}"
        if self.age_ms:
            return (f"answer all{late}; age {self.age_ms}ms: goaway(last=max), "
                    f"{self.second_ms}ms later goaway(last={self.second})")
        head = "at once" if self.at_once else f"answer {self.answers}{late}, then"
        if self.turn_on_resets:
            head = f"hold all until the client resets {self.turn_on_resets}, then"
        elif self.turn_on_requests:
            later = f" and {self.turn_ms}ms more" if self.turn_ms else ""
            head = f"hold all until request {self.turn_on_requests} arrives{later}, then"
        elif self.turn_with_answer:
            head = f"answer {self.answers}{late}, then with the last answer"
        elif self.turn_ms:
            head = f"answer {self.answers}{late}, then {self.turn_ms}ms after the next request"
        hold = f" after {self.hold_ms}ms" if self.hold_ms else ""
        if self.turn == "goaway":
            after = f"{self.after}{hold}" if self.after in ("reset", "close", "refuse") else self.after
            after += " and close" if self.close_refused else ""
            second = f", {self.second_ms}ms later goaway(last={self.second})" if self.second else ""
            return f"{head} goaway(last={self.last}){second}, kept: {after}"
        if self.turn in ("refuse", "rst"):
            return f"{head} {self.turn} {'every request' if self.every else 'one, answer the rest'}"
        if self.turn in ("reset", "close"):
            return f"{head} {self.turn}{hold}"
        return f"{head} {self.turn}"

    @property
    def works(self):
        """Whether the connection keeps calls and answers every call it keeps
        (late_ms after it arrived): it answers all, refuses one and answers
        the rest, or goes away keeping a call it answers (one of its first
        `answers`, or one its GOAWAYs leave it)."""
        if self.turn is None or self.age_ms:
            return True
        if self.turn == "refuse":
            return not self.every
        if self.turn != "goaway" or self.after != "answer" or self.at_once:
            return False
        keeps_one = self.last != "0" and self.second in (None, "first", "highest")
        return self.answers > 0 or keeps_one


def late_answers(rng, deadline_ms):
    """Answers' delay: mostly none, some short, some about the deadline."""
    kind = rng.random()
    if kind > 0.85:
        return round(deadline_ms * rng.uniform(0.5, 1.5))
    if kind > 0.7:
        return rng.randint(10, 150)
    return 0


def draw_answers(rng):
    return rng.choices([0, 1, rng.randint(2, 5), rng.randint(6, 30)], weights=(40, 15, 20, 25))[0]


def draw_aged(rng, deadline_ms):
    """A connection age shorter than the handlers: mostly answered within
    the deadline."""
    late_ms = round(deadline_ms * (rng.uniform(0.2, 0.8) if rng.random() < 0.8 else rng.uniform(0.8, 1.4)))
    age_ms = max(5, round(late_ms * rng.uniform(0.1, 0.9)))
    return Plan(None, late_ms, "goaway", last="max", after="answer", second="highest",
                second_ms=rng.randint(5, 50), age_ms=age_ms)


def draw_goaway(rng, deadline_ms, answers, late_ms, at_once, hold_ms, working=False):
    after = "answer" if working else rng.choice(("hold", "reset", "close") if at_once else AFTER_GOAWAY)
    if after == "answer" and rng.random() < 0.5:
        # Kept requests answered after the GOAWAY, mostly within the deadline.
        late_ms = round(deadline_ms * rng.uniform(0.1, 0.7))
    hold_ms = hold_ms if after in ("reset", "close") else 0
    if not at_once and rng.random() < 0.3:
        # Goes away keeping more than it will: a second GOAWAY lowers it.
        second = rng.choice(("first", "highest") if working else GOAWAY_LASTS)
        return Plan(answers, late_ms, "goaway", False, rng.choice(("max", "highest")), after, hold_ms,
                    second=second, second_ms=rng.randint(10, 400))
    last = "0" if at_once else rng.choice(("first", "highest") if working and not answers else GOAWAY_LASTS)
    return Plan(answers, late_ms, "goaway", at_once, last, after, hold_ms)


def draw_working(rng, deadline_ms):
    turn = rng.choices(("all", "goaway", "refuse", "age"), weights=(3, 4, 2, 3))[0]
    late_ms = late_answers(rng, deadline_ms)
    if turn == "all":
        return Plan(late_ms=late_ms)
    if turn == "age":
        return draw_aged(rng, deadline_ms)
    if turn == "refuse":
        return Plan(draw_answers(rng), late_ms, "refuse", every=False)
    return draw_goaway(rng, deadline_ms, draw_answers(rng), late_ms, False, 0, working=True)


def draw_behaviour(rng, deadline_ms):
    late_ms = late_answers(rng, deadline_ms)
    turn = rng.choices(TURNS + (None, "age"), weights=(30, 10, 8, 8, 12, 10, 6, 16, 10))[0]
    if turn is None:
        return Plan(late_ms=late_ms)
    if turn == "age":
        return draw_aged(rng, deadline_ms)
    answers = draw_answers(rng)
    at_once = turn in AT_ONCE_TURNS and answers == 0 and rng.random() < 0.5
    # A connection ended at once still lets the client read its SETTINGS
    # first, as a server that shuts down right after accepting does.
    hold_ms = rng.randint(10, 600) if at_once else rng.choice([0, rng.randint(20, 600)])
    if turn == "goaway":
        return draw_goaway(rng, deadline_ms, answers, late_ms, at_once, hold_ms)
    if turn in ("reset", "close"):
        return Plan(answers, late_ms, turn, at_once, hold_ms=hold_ms)
    if turn in ("refuse", "rst"):
        return Plan(answers, late_ms, turn, every=rng.random() < 0.6)
    return Plan(answers, late_ms, turn)


def draw_plan(rng, deadline_ms, working=False):
    """One connection's plan; `deadline_ms` (the calls' deadline) scales the
    late answers, some of which come after it; `working`: only plans that
    work."""
    plan = draw_working(rng, deadline_ms) if working else draw_behaviour(rng, deadline_ms)
    ack = rng.random()
    if ack < 0.1:
        return dataclasses.replace(plan, ack_ms=math.inf)
    if ack < 0.25:
        return dataclasses.replace(plan, ack_ms=rng.randint(50, 600))
    return plan


@dataclass(frozen=True)
class Scenario:
    seed: int
    callers: int
    deadline_ms: int
    duration: float
    order: str  # "cycle", "random" (through the palette), "fresh" or "phases"
    palette: tuple = ()
    working: bool = False  # only plans that work
    family: str = "mixed"  # or "keep-few", "proxies", "one-off", "late-hand-back", "cancels", "restart",
    # "varied-keep", "late-then-short", "speeds-up", "claim-refuse", or one of RESEND_FAMILIES
    # Before the callers: this many calls at once, awaited; the first
    # `cancelled` of them cancelled by their callers `cancel_ms` after they
    # began. Connection 0 takes `first` as its plan.
    prelude: int = 0
    cancelled: int = 0
    cancel_ms: int = 0
    first: Plan | None = None
    # "phases": this many connections take each plan of the palette in
    # turn, the last plan every one after.
    phases: tuple = ()
    # A reload `reload_ms` after connection 0 was accepted: the connections
    # open then whose plan ends_on_reload and that answered nothing go away
    # at once, and every connection accepted from then on takes `reloaded`.
    reload_ms: int = 0
    reloaded: Plan | None = None

    def plan_for(self, index):
        if index == 0 and self.first is not None:
            return self.first
        if self.order == "phases":
            for plan, count in zip(self.palette, self.phases):
                if index < count:
                    return plan
                index -= count
            return self.palette[-1]
        if self.order == "cycle":
            plan = self.palette[index % len(self.palette)]
        elif self.order == "random":
            plan = random.Random(f"{self.seed}/{index}").choice(self.palette)
        else:
            plan = draw_plan(random.Random(f"{self.seed}/{index}"), self.deadline_ms, self.working)
        if index == 0 and plan.ack_ms == math.inf:
            return dataclasses.replace(plan, ack_ms=None)
        return plan

    def line(self):
        how = {"cycle": "take in turn", "random": "pick at random from", "fresh": "each draw a plan",
               "phases": f"take in phases of {self.phases}"}[self.order]
        plans = f" {len(self.palette)} plan(s)" if self.palette else ""
        working = " that work" if self.working else ""
        family = f" ({self.family})" if self.family != "mixed" else ""
        prelude = ""
        if self.prelude:
            cancelled = f", {self.cancelled} cancelled after {self.cancel_ms} ms" if self.cancelled else ""
            prelude = f"; first {self.prelude} call(s) at once{cancelled}, connection 0: {self.first.line()}"
        elif self.first is not None:
            prelude = f"; connection 0: {self.first.line()}"
        callers = f"{self.callers} caller(s), " if self.callers else ""
        duration = f", calls for {self.duration:.2f} s" if self.callers else ""
        reload = f"; a reload {self.reload_ms} ms after connection 0, then: {self.reloaded.line()}" if self.reloaded else ""
        return (f"seed {self.seed}{family}: {callers}deadline {self.deadline_ms} ms{duration}{prelude}; "
                f"connections {how}{plans}{working}{reload}")

    def keeps_few(self):
        """Whether every connection keeps a few requests and turns the rest
        away: one connection per few calls cannot carry hundreds of callers'
        calls within their deadlines."""
        return self.family in ("keep-few", "late-hand-back", "varied-keep", "proxies")

    def first_hands_back(self):
        """Whether connection 0 takes the first calls and hands them back
        (all but those it answers): they go again, at once (their
        transparent resend), to the connections after it."""
        return bool(self.cancelled) or self.family in ("restart", "late-restart")

    def hands_back(self, index):
        """Whether connection `index` hands back, by its plan, every call
        it does not answer, so that each goes on to the connections after
        it: connection 0 where first_hands_back; the connections of a
        reload-turn-away that send GOAWAY(0) after acknowledging; those a
        reload ends (ends_on_reload)."""
        if index == 0 and self.first_hands_back():
            return True
        if self.family == "reload-turn-away":
            return 1 <= index < self.phases[0]
        return self.plan_for(index).ends_on_reload


def unread_turn_away():
    """GOAWAY(0) as the first request arrives, the client's SETTINGS never
    acknowledged: the connection read nothing."""
    return Plan(0, 0, "goaway", last="0", ack_ms=math.inf)


def draws_added_shape(seed):
    """Whether `seed` draws its family's added shape: from a random.Random
    of its own, so that the other seeds draw what they drew before."""
    return random.Random(f"{seed}/added").random() < ADDED_SHARE


def draw_keep_few(seed):
    if draws_added_shape(seed):
        return draw_proxies(seed)
    rng = random.Random(seed)
    callers = rng.choices((64, 256, 1024), weights=(6, 3, 1))[0]
    deadline_ms = rng.randrange(1000, 2001, 10)
    duration = round(rng.uniform(0.5, 1.5), 2)
    keep = rng.choice((1, 2, 5))
    in_time = rng.random() < 0.75
    late_ms = round(deadline_ms * (rng.uniform(0.1, 0.6) if in_time else rng.uniform(1.2, 1.5)))
    palette = (Plan(keep, late_ms, "goaway", last="0", after="answer"),)
    if rng.random() < 0.35:
        palette += (unread_turn_away(),)
    # Not "working" for the liveness check: with one connection per few
    # calls, a server this slow to hand out connections cannot carry every
    # caller's calls within their deadlines.
    return Scenario(seed, callers, deadline_ms, duration, "cycle", palette, False, "keep-few")


def draw_proxies(seed):
    """Keep-k proxies with callers back to back: after a hand-back by
    connection 0, every connection keeps k within a round trip and turns
    the rest away, and the callers call on over the run, so that calls
    handed back stand in a queue while the server is not overloaded."""
    rng = random.Random(f"{seed}/proxies")
    deadline_ms = rng.randrange(1000, 2001, 10)
    round_trip = rng.randint(20, 100)
    late_hand_back = rng.random() < 0.5
    first = Plan(1, round_trip, "goaway", last="0", after="answer",
                 turn_ms=round(deadline_ms * rng.uniform(0.2, 0.5)) if late_hand_back else 0)
    # Each connection is made over a round trip, answers within one, and
    # goes away as the first request beyond its keep arrives or half a
    # round trip later.
    palette = (Plan(rng.choice((2, 3, 5)), round_trip, "goaway", last="0", after="answer",
                    turn_ms=rng.choice((0, round_trip // 2)), settings_ms=round_trip),)
    return Scenario(seed, rng.choice((16, 64)), deadline_ms, round(rng.uniform(1.5, 3.0), 2), "cycle", palette,
                    False, "proxies", prelude=rng.randint(2, 8), first=first)


def draw_restart(seed):
    """A restart during a burst: a fresh client's calls all on connection
    0, which goes away a moment after the first arrives (a worker told to
    stop right after a burst came in) and answers only what it kept; the
    connections after it keep all they are given."""
    rng = random.Random(f"{seed}/restart")
    answer_ms = rng.choice((10, 50, 150, 500, 1000, 1500))
    calls = rng.choice((256, 1024))
    first = Plan(0, answer_ms, "goaway", last=rng.choice(("0", "1", "9")), after="answer", turn_on_requests=calls,
                 streams=BURST_STREAMS)
    palette = (Plan(late_ms=answer_ms, streams=BURST_STREAMS),)
    return Scenario(seed, 0, rng.choice((2000, 7000)), 0.0, "cycle", palette, True, "restart", prelude=calls,
                    first=first)


def draw_pattern(seed):
    """Shapes a server's pattern is learned from: one hand-back of a working
    server and then a burst; a server that keeps a few calls per connection
    and hands the rest back late; calls cancelled before a GOAWAY. Their
    PINGs answered late or never."""
    if draws_added_shape(seed):
        return draw_restart(seed)
    rng = random.Random(seed)
    shape = rng.choice(("one-off", "late-hand-back", "cancels"))
    deadline_ms = rng.randrange(1000, 2001, 10)
    duration = round(rng.uniform(0.5, 1.5), 2)
    ping_ms = rng.choice((None, math.inf, rng.randint(200, 2000)))
    if shape == "late-hand-back":
        keep = rng.choice((1, 2, 5))
        late_ms = round(deadline_ms * rng.uniform(0.1, 0.3))
        with_answer = rng.random() < 0.5
        palette = (Plan(keep, late_ms, "goaway", last="0", after="answer", ping_ms=ping_ms,
                        turn_ms=0 if with_answer else rng.randint(30, 200), turn_with_answer=with_answer),)
        return Scenario(seed, rng.choice((64, 256)), deadline_ms, duration, "cycle", palette, False, shape)
    # Answered well within the deadline, twice over where calls wait for a
    # bound to lift (a GOAWAY that keeps one of the first 20).
    late_ms = round(deadline_ms * rng.uniform(0.1, 0.5 if shape == "one-off" else 0.3))
    palette = (Plan(late_ms=late_ms, ping_ms=ping_ms),)
    if shape == "one-off" and rng.random() < 0.3:
        palette += (dataclasses.replace(draw_aged(rng, deadline_ms), ping_ms=ping_ms),)
    # At most the peer's limit of concurrent streams (h2's 100): every call
    # of a burst is answered in one round of answers.
    callers = rng.choice((16, 64, 96))
    if shape == "one-off":
        # Keeps the first of two calls and hands the second back.
        first = Plan(1, 0, "goaway", last="0", after="answer", ping_ms=ping_ms)
        return Scenario(seed, callers, deadline_ms, duration, "random", palette, True, shape, prelude=2,
                        first=first)
    cancelled = rng.randint(1, 5)
    first = Plan(0, 0, "goaway", last=rng.choice(("0", "first")), after="hold", ping_ms=ping_ms,
                 turn_on_resets=cancelled)
    return Scenario(seed, callers, deadline_ms, duration, "random", palette, True, shape, prelude=20,
                    cancelled=cancelled, cancel_ms=rng.randint(50, 200), first=first)


def keep(count, late_ms):
    """Keeps `count` requests, answered `late_ms` after they arrived, and
    turns the rest away with a GOAWAY as the next arrives."""
    return Plan(count, late_ms, "goaway", last="0", after="answer")


def draw_claim_refuse(seed):
    """A server that claims every stream kept (GOAWAY with last stream id
    2^31-1) and then refuses each: what it kept is what it did not refuse.
    Connection 0 takes the callers' first calls, claims them as the last
    arrives and refuses them in one write, then or a little later; the
    connections after it claim
    and refuse likewise, or answer their first call late and refuse every
    other as it arrives, or keep all they are given for 200 to 600 ms."""
    rng = random.Random(f"{seed}/claim-refuse")
    deadline_ms = rng.randrange(1000, 2001, 10)
    callers = rng.choices((64, 256, 1024), weights=(5, 4, 1))[0]
    streams = rng.choice((None, BURST_STREAMS))
    liar = Plan(rng.choice((0, 0, 1, 5)), rng.randint(10, 100), "goaway", last="max", after="refuse",
                hold_ms=rng.choice((0, rng.randint(20, 300))), turn_ms=rng.randint(5, 50), streams=streams,
                close_refused=rng.random() < 0.5)
    first = dataclasses.replace(liar, answers=0, turn_ms=0, turn_on_requests=min(callers, streams or 100))
    after = rng.choice(("claim", "refuse", "keep"))
    if after == "claim":
        palette = (liar,)
    elif after == "refuse":
        palette = (Plan(1, rng.randint(200, 1000), "refuse", every=True, streams=streams),)
    else:
        palette = (liar, Plan(None, rng.randint(10, 200), "goaway", last="max", after="answer", second="highest",
                              second_ms=rng.randint(5, 50), age_ms=rng.randint(200, 600), streams=streams))
    return Scenario(seed, callers, deadline_ms, round(rng.uniform(0.5, 1.5), 2), "cycle", palette, False,
                    "claim-refuse", first=first)


def draw_budget(seed):
    """Servers whose pattern no guess fits: a keep that varies per
    connection; one late hand-back, then short-lived connections slower
    than their age; answers that get faster; a server that claims and then
    refuses."""
    if draws_added_shape(seed):
        return draw_claim_refuse(seed)
    rng = random.Random(seed)
    shape = rng.choice(("varied-keep", "late-then-short", "speeds-up"))
    deadline_ms = rng.randrange(1000, 2001, 10)
    duration = round(rng.uniform(0.5, 1.5), 2)
    if shape == "varied-keep":
        fast = round(deadline_ms * rng.uniform(0.05, 0.2))
        variant = rng.choice(("drawn", "every-16th", "one-and-many", "two-and-three"))
        if variant == "drawn":
            palette, order = tuple(keep(k, fast) for k in (1, 2, 3)), "random"
        elif variant == "every-16th":
            palette, order = (keep(1, fast),) * 15 + (keep(2, fast),), "cycle"
        elif variant == "one-and-many":
            palette, order = (keep(1, fast), keep(rng.randint(3, 8), fast)), "cycle"
        else:
            palette, order = (keep(2, fast), keep(3, fast)), "cycle"
        callers = rng.choices((64, 256, 1024), weights=(5, 4, 1))[0]
        return Scenario(seed, callers, deadline_ms, duration, order, palette, False, shape)
    if shape == "late-then-short":
        first = Plan(1, 0, "goaway", last="0", after="answer", turn_ms=round(deadline_ms * rng.uniform(0.5, 1.0)))
        late_ms = round(deadline_ms * rng.uniform(0.3, 0.6))
        aged = Plan(None, late_ms, "goaway", last="max", after="answer", second="highest",
                    second_ms=rng.randint(5, 50), age_ms=max(5, round(late_ms * rng.uniform(0.2, 0.6))))
        return Scenario(seed, rng.choice((16, 64, 96)), deadline_ms, duration, "cycle", (aged,), True, shape,
                        prelude=rng.randint(2, 8), first=first)
    slow = Plan(late_ms=round(deadline_ms * rng.uniform(0.6, 0.8)))
    fast = Plan(late_ms=rng.randint(10, 60))
    palette = (keep(1, round(deadline_ms * 0.2)), slow, fast)
    phases = (rng.randint(1, 3), rng.randint(1, 3))
    return Scenario(seed, rng.choice((16, 64, 96)), deadline_ms, duration, "phases", palette, True, shape,
                    phases=phases)


def draw_late_restart(seed):
    """A restart that decides late: connection 0 reads a burst, and its
    GOAWAY comes 0.1 to 5 s after the burst came in (a worker told to stop
    that first finishes what it is doing); it keeps 1, none or 9 calls and
    answers them. Every later connection keeps all it is given, and the
    deadline leaves room for one answer after the decision."""
    rng = random.Random(f"{seed}/late-restart")
    calls = rng.choice((256, 1024))
    keep = rng.choice((1, 1, 0, 9))
    decide_ms = round(100 * 50 ** rng.random())  # 0.1 to 5 s, as many below 0.7 s as above
    answer_ms = rng.choice((10, 50, 150, 500, 1000))
    # The burst read, the decision, the burst read again elsewhere, one
    # answer, and room to spare.
    reading_ms = calls // 4
    deadline_ms = -(-(2 * reading_ms + decide_ms + answer_ms + rng.choice((700, 1500, 3000))) // 10) * 10
    first = Plan(0, answer_ms, "goaway", last=str(2 * keep - 1) if keep else "0", after="answer",
                 turn_on_requests=calls, turn_ms=decide_ms, streams=BURST_STREAMS)
    palette = (Plan(late_ms=answer_ms, streams=BURST_STREAMS),)
    return Scenario(seed, 0, deadline_ms, 0.0, "cycle", palette, True, "late-restart", prelude=calls, first=first)


def draw_reload_turn_away(seed):
    """A reload whose next connections acknowledge and then turn calls
    away: connection 0 keeps 3 (or 6) of a burst, answers them slowly and
    disowns the rest; the next 1 (or 2 or 3) acknowledge SETTINGS and PINGs
    at once and send GOAWAY(0) 50 ms after their first request; the
    connections after them keep all, answered in 20 to 100 ms."""
    rng = random.Random(f"{seed}/reload-turn-away")
    calls = rng.choice((256, 512))
    deadline_ms = rng.randrange(2000, 4001, 10)
    first = Plan(rng.choice((3, 3, 6)), round(deadline_ms * rng.uniform(0.3, 0.6)), "goaway", last="0",
                 after="answer", streams=BURST_STREAMS)
    turning_away = rng.choice((1, 1, 1, 2, 3))
    away = Plan(0, 0, "goaway", last="0", after="answer", turn_ms=50, streams=BURST_STREAMS)
    keeper = Plan(late_ms=rng.randint(20, 100), streams=BURST_STREAMS)
    return Scenario(seed, 0, deadline_ms, 0.0, "phases", (away, keeper), False, "reload-turn-away", prelude=calls,
                    first=first, phases=(1 + turning_away,))


def draw_ended_together(seed):
    """A reload that ends several connections at once while others answer:
    connections 0 and 1 each keep one call, answered late, and turn the rest
    away (a pattern of keeping few, so that the next connections are made
    side by side, each given its share); those after them hold all they are
    given, answering nothing, until the reload, about when the first
    answers come, sends GOAWAY(0) on every one of them at the same moment;
    the connections made after the reload keep all they are given."""
    rng = random.Random(f"{seed}/ended-together")
    deadline_ms = rng.randrange(1000, 2001, 10)
    late_ms = round(deadline_ms * rng.uniform(0.2, 0.4))
    keeps_one = Plan(1, late_ms, "goaway", last="0", after="answer")
    holding = Plan(0, 0, "silence", ends_on_reload=True)
    return Scenario(seed, rng.choice((8, 16)), deadline_ms, round(rng.uniform(0.8, 1.5), 2), "phases",
                    (keeps_one, holding), False, "ended-together", phases=(2,),
                    reload_ms=round(late_ms * rng.uniform(0.8, 1.3)), reloaded=Plan(late_ms=rng.randint(20, 100)))


def draw_late_onto_short(seed):
    """A late hand-back onto short-lived connections: connection 0 holds 16
    calls, keeps 1 and hands the other 15 back with about 2 s of their
    deadline left; every later connection keeps all it is given, answers in
    0.2 to 1.5 s and lives 1 s (a connection age: GOAWAY(2^31-1), then one
    naming the highest stream it read)."""
    rng = random.Random(f"{seed}/late-onto-short")
    deadline_ms = rng.randrange(3000, 5001, 10)
    first = Plan(1, rng.randint(50, 300), "goaway", last="0", after="answer",
                 turn_ms=deadline_ms - rng.randint(1800, 2200))
    aged = Plan(None, rng.randint(200, 1500), "goaway", last="max", after="answer", second="highest",
                second_ms=rng.randint(5, 50), age_ms=1000)
    return Scenario(seed, rng.choice((0, 8, 16)), deadline_ms, round(rng.uniform(1.0, 2.0), 2), "cycle", (aged,), True,
                    "late-onto-short", prelude=16, first=first)


def draw_stream_limit(seed):
    """A healthy server with a limit of 8 streams per connection: 64 callers
    back to back wait for streams, answered in 100 to 300 ms, with
    deadlines that cover the whole queue (eight rounds of answers) and
    more."""
    rng = random.Random(f"{seed}/stream-limit")
    late_ms = rng.randint(100, 300)
    callers, streams = 64, 8
    deadline_ms = int(round((callers // streams + 2) * late_ms * rng.uniform(1.3, 1.8), -1))
    return Scenario(seed, callers, deadline_ms, round(rng.uniform(1.5, 3.0), 2), "cycle",
                    (Plan(late_ms=late_ms, streams=streams),), True, "stream-limit")


def draw_resend(seed):
    """The shapes of the transparent resend and of the budget answers pay
    into (RESEND_FAMILIES), one drawn at random."""
    family = random.Random(f"{seed}/family").choice(RESEND_FAMILIES)
    return {"late-restart": draw_late_restart, "reload-turn-away": draw_reload_turn_away,
            "ended-together": draw_ended_together, "late-onto-short": draw_late_onto_short,
            "stream-limit": draw_stream_limit}[family](seed)


def draw_scenario(seed):
    if seed >= RESEND_FIRST:
        return draw_resend(seed)
    if seed >= BUDGET_FIRST:
        return draw_budget(seed)
    if seed >= PATTERN_FIRST:
        return draw_pattern(seed)
    if seed >= KEEP_FEW_FIRST:
        return draw_keep_few(seed)
    rng = random.Random(seed)
    callers = rng.choice((1, 2, 8, 16))
    deadline_ms = rng.randrange(300, 1501, 10)
    duration = round(rng.uniform(0.5, 1.5), 2)
    order = rng.choices(("cycle", "random", "fresh"), weights=(5, 3, 2))[0]
    size = {"cycle": rng.choices((1, 2, 3), weights=(5, 3, 2))[0], "random": rng.choice((2, 3)), "fresh": 0}[order]
    working = rng.random() < 0.25
    palette = tuple(draw_plan(rng, deadline_ms, working) for _ in range(size))
    return Scenario(seed, callers, deadline_ms, duration, order, palette, working)
