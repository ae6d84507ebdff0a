"""Shapes of randomized scenarios (random_plans.py) that the fixed seeds of
test_peer_random.py stand for: each takes a Scenario and says whether it
has the shape. bench/python/random_shape_seeds.py finds seeds of a shape."""

import math


def every_connection(scenario, shape):
    return scenario.order == "cycle" and len(scenario.palette) == 1 and shape(scenario.palette[0])


def takes_the_first_request(plan):
    """A GOAWAY crossing the connection's first request that keeps it."""
    return (plan.turn == "goaway" and plan.answers == 0 and not plan.at_once and plan.last in ("first", "highest")
            and plan.second is None)


def storm(s):
    return s.callers >= 8 and every_connection(s, lambda p: takes_the_first_request(p) and p.after == "reset")


def kept_then_refused(s):
    return s.callers >= 2 and every_connection(
        s, lambda p: takes_the_first_request(p) and p.last == "first" and p.after == "refuse")


def kept_never_answered(s):
    return s.callers >= 8 and every_connection(s, lambda p: takes_the_first_request(p) and p.after == "hold")


def undecodable_heads(s):
    return every_connection(s, lambda p: p.turn == "undecodable" and p.answers == 0)


def two_draining_of_three(s):
    """One connection in three answers and then drains; the two between go
    away unanswered (GOAWAY(0), at once or crossing their first request)."""
    if s.callers < 8 or s.order != "cycle" or len(s.palette) != 3:
        return False
    draining, *gone = s.palette
    return (draining.turn == "goaway" and (draining.answers or 0) >= 5 and draining.after == "answer"
            and draining.second is None
            and all(p.turn == "goaway" and p.answers == 0 and p.last == "0" and p.second is None for p in gone))


def two_lost_then_working(s):
    """Two connections each keep a request, hold it and reset; the third
    answers everything."""
    return (s.callers >= 8 and s.order == "cycle" and len(s.palette) == 3
            and all(takes_the_first_request(p) and p.after == "reset" for p in s.palette[:2])
            and s.palette[2].turn is None)


def kept_then_reset_beside_gone_at_once(s):
    """Connections that go away at once, in turn with connections that keep
    a request and reset later: each of the latter may still cost while the
    next attempt is due."""
    return (s.callers >= 2 and len(s.palette) == 2
            and any(p.turn == "goaway" and p.at_once for p in s.palette)
            and any(takes_the_first_request(p) and p.after == "reset" for p in s.palette))


def answered_in_time(s, plan):
    return 0 < plan.late_ms < s.deadline_ms - 200


def aged_connections(s):
    """Every connection's age is shorter than its handlers, which answer
    within the deadline: each drains slowly while the next takes calls."""
    return s.callers >= 8 and every_connection(s, lambda p: bool(p.age_ms) and answered_in_time(s, p))


def goaway_answered_late(s):
    """A GOAWAY crossing a later request, the requests it kept answered
    late but within the deadline."""
    return s.callers >= 16 and every_connection(
        s, lambda p: p.turn == "goaway" and p.answers and p.after == "answer" and p.second is None
        and answered_in_time(s, p))


def lowering_goaways(s):
    """Every connection goes away keeping all it has, then lowers the last
    stream id; what it still keeps is answered."""
    return s.callers >= 8 and every_connection(
        s, lambda p: p.second in ("0", "first") and not p.age_ms and p.after == "answer")


def kept_briefly_then_disowned(s):
    """Connections that keep what they have at their GOAWAY and disown it
    all (a second GOAWAY with last stream id 0) within a scheduling delay:
    calls sent again on their word meanwhile."""
    return s.callers >= 8 and any(p.turn == "goaway" and p.second == "0" and p.second_ms <= 50 for p in s.palette)


def never_acknowledged(s):
    """Connections that work and never acknowledge the client's SETTINGS,
    and go away: the later ones must take calls without it."""
    return s.working and every_connection(s, lambda p: p.ack_ms == math.inf and p.turn == "goaway")


SHAPES = {shape.__name__: shape for shape in (
    storm, kept_then_refused, kept_never_answered, undecodable_heads, two_draining_of_three,
    two_lost_then_working, kept_then_reset_beside_gone_at_once, aged_connections, goaway_answered_late,
    lowering_goaways, kept_briefly_then_disowned, never_acknowledged)}
