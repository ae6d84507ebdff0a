"""What the connections of the randomized HTTP/2 peer do, drawn with a
seeded random.Random. A scenario follows from its seed alone: the number of
callers (1, 2, 8 or 16), the calls' deadline (300 to 1500 ms), how long
calls are made (0.5 to 1.5 s) and each connection's plan: from a palette of
one to three plans that the connections take in turn or pick at random, or
drawn afresh for each connection. A plan prints as one short line.

A connection answers its first `answers` requests (all of them when None),
each `late_ms` after it arrived, and then makes its turn: right after its
SETTINGS (`at_once`) or as request answers+1 arrives (crossing it):

  goaway       GOAWAY with last stream id `last`: "0" (none beyond the
               requests being answered), "first" (and the first other
               request) or "highest" (every request seen); then `after`
               with the kept requests beyond those being answered: "answer"
               them (and close once every answer is out), "hold" them
               (never answered, the connection stays open), "refuse" them
               (REFUSED_STREAM), or "reset"/"close" the connection
               `hold_ms` later (which also cuts the late answers still due)
  refuse       REFUSED_STREAM on the request (`every`: on every later one
               too; otherwise the later ones are answered)
  rst          RST_STREAM INTERNAL_ERROR likewise
  undecodable  a response head whose header block cannot be decoded
  reset/close  the TCP connection `hold_ms` later (reset: SO_LINGER 0, a
               RST); requests meanwhile are held. At once, the hold is 10 ms
               or more: the client has the SETTINGS by then
  silence      never answers again, never closes
"""

import random
from dataclasses import dataclass

TURNS = ("goaway", "refuse", "rst", "undecodable", "reset", "close", "silence")
AT_ONCE_TURNS = ("goaway", "reset", "close")
GOAWAY_LASTS = ("0", "first", "highest")
AFTER_GOAWAY = ("answer", "hold", "refuse", "reset", "close")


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

    def line(self):
        late = f" late {self.late_ms}ms" if self.late_ms else ""
        if self.turn is None:
            return f"answer all{late}"
        head = "at once" if self.at_once else f"answer {self.answers}{late}, then"
        hold = f" after {self.hold_ms}ms" if self.hold_ms else ""
        if self.turn == "goaway":
            after = f"{self.after}{hold}" if self.after in ("reset", "close") else self.after
            return f"{head} goaway(last={self.last}), kept: {after}"
        if self.turn in ("refuse", "rst"):
            return f"{head} {self.turn} {'every request' if self.every else 'one, answer the rest'}"
        if self.turn in ("reset", "close"):
            return f"{head} {self.turn}{hold}"
        return f"{head} {self.turn}"


def draw_plan(rng, deadline_ms):
    """One connection's plan; `deadline_ms` (the calls' deadline) scales the
    late answers, some of which come after it."""
    late_ms = 0
    kind = rng.random()
    if kind > 0.85:
        late_ms = round(deadline_ms * rng.uniform(0.5, 1.5))
    elif kind > 0.7:
        late_ms = rng.randint(10, 150)
    turn = rng.choices(TURNS + (None,), weights=(30, 10, 8, 8, 12, 10, 6, 16))[0]
    if turn is None:
        return Plan(late_ms=late_ms)
    answers = rng.choices([0, 1, rng.randint(2, 5), rng.randint(6, 30)], weights=(40, 15, 20, 25))[0]
    at_once = turn in AT_ONCE_TURNS and answers == 0 and rng.random() < 0.5
    # A connection ended at once still lets the client read its SETTINGS
    # first, as a server that shuts down right after accepting does.
    hold_ms = rng.randint(10, 600) if at_once else rng.choice([0, rng.randint(20, 600)])
    if turn == "goaway":
        after = rng.choice(("hold", "reset", "close") if at_once else AFTER_GOAWAY)
        last = "0" if at_once else rng.choice(GOAWAY_LASTS)
        return Plan(answers, late_ms, turn, at_once, last, after, hold_ms if after in ("reset", "close") else 0)
    if turn in ("reset", "close"):
        return Plan(answers, late_ms, turn, at_once, hold_ms=hold_ms)
    if turn in ("refuse", "rst"):
        return Plan(answers, late_ms, turn, every=rng.random() < 0.6)
    return Plan(answers, late_ms, turn)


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
