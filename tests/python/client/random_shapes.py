"""Shapes of randomized scenarios (random_plans.py) that the fixed seeds of
test_peer_random.py stand for: each takes a Scenario and says whether it
has the shape. bench/python/random_shape_seeds.py finds seeds of a shape,
from the first seed of its family (SEARCHED_FROM; the mixed family's
otherwise)."""

import math

from random_plans import BUDGET_FIRST, KEEP_FEW_FIRST, PATTERN_FIRST, RESEND_FIRST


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


def restart(s, last, calls, answer_ms, deadline_ms):
    return (s.family == "restart" and s.first.last == last and s.prelude == calls and s.first.late_ms == answer_ms
            and s.deadline_ms == deadline_ms)


def restart_slow_answers(s):
    """1,024 calls on connection 0, GOAWAY(0) as the last arrives; the next
    connection keeps all and answers in 1.5 s; 7 s deadlines."""
    return restart(s, "0", 1024, 1500, 7000)


def restart_keeping_five(s):
    """1,024 calls on connection 0, GOAWAY(9) as the last arrives (five
    kept, answered); the next connection keeps all and answers in 500 ms;
    2 s deadlines."""
    return restart(s, "9", 1024, 500, 2000)


def restart_keeping_one(s):
    """256 calls on connection 0, GOAWAY(1) as the last arrives, answers in
    1 s, 2 s deadlines: the call it keeps is open while the rest go again."""
    return restart(s, "1", 256, 1000, 2000)


def keep_k_proxies(s, keep, late_hand_back):
    return (s.family == "proxies" and s.callers == 64 and s.palette[0].answers == keep
            and bool(s.first.turn_ms) == late_hand_back)


def keep_five_proxies(s):
    """64 callers back to back through proxies that each keep 5, after a
    hand-back by connection 0."""
    return keep_k_proxies(s, 5, False)


def keep_two_after_a_late_hand_back(s):
    """64 callers back to back through proxies that each keep 2, after a
    late hand-back by connection 0."""
    return keep_k_proxies(s, 2, True)


def claim_then_refuse(s):
    """Every connection claims all (GOAWAY(2^31-1)) and refuses what it
    claimed after answering a few: its connections cost nothing, so calls
    keep coming to it."""
    return s.family == "claim-refuse" and len(s.palette) == 1 and s.palette[0].turn == "goaway" and \
        s.palette[0].answers > 0


def claim_then_refuse_each(s):
    """Connection 0 claims the callers' first calls and refuses them; the
    next answers its first call late and refuses every other as it
    arrives."""
    return s.family == "claim-refuse" and s.palette[0].turn == "refuse" and s.callers >= 256


def refuses_one_beside_keep_few(s):
    """Connections that keep one call or none and send GOAWAY (a pattern of
    keeping few), and between them one that refuses one call and answers
    the rest: it stays open with every call it was given ended."""
    return (len(s.palette) >= 2 and any(p.turn == "refuse" and not p.every for p in s.palette)
            and any(p.turn == "goaway" and (p.answers or 0) <= 1 and p.after == "answer" for p in s.palette))


def refusing_beside_a_keeper(s):
    """A connection that answers some and then refuses every request, open
    beside one that answers all."""
    return (any(p.turn == "refuse" and p.every and p.answers for p in s.palette)
            and any(p.turn is None and not p.late_ms for p in s.palette))


def restart_decided_late(s):
    """256 calls on connection 0, which keeps nine and sends its GOAWAY 3 s
    or more after the burst came in: the calls it hands back go again at
    once, whatever the delay."""
    return (s.family == "late-restart" and s.prelude == 256 and s.first.last == "17" and s.first.turn_ms >= 3000)


def turned_away_after_acknowledging(s):
    """512 calls; connection 0 keeps 3 and answers them slowly; the next
    acknowledges at once and sends GOAWAY(0) 50 ms after its first request:
    every call it hands back has had its transparent resend, and goes again
    as answers pay for it."""
    return s.family == "reload-turn-away" and s.prelude == 512 and s.first.answers == 3 and s.phases == (2,)


def ended_together_while_answering(s):
    """16 callers; connections made side by side that hold what they were
    given are ended together by a reload while the first two answer."""
    return s.family == "ended-together" and s.callers == 16


def late_hand_back_onto_aged(s):
    """16 calls on connection 0, 15 handed back with about 2 s left, and 16
    callers after; later connections live 1 s and answer in over 1 s."""
    return s.family == "late-onto-short" and s.callers == 16 and s.palette[0].late_ms >= 1000


def stream_limit_healthy(s):
    """64 callers back to back on a server of 8 streams per connection that
    answers in 200 ms or more."""
    return s.family == "stream-limit" and s.palette[0].late_ms >= 200


SHAPES = {shape.__name__: shape for shape in (
    storm, kept_then_refused, kept_never_answered, undecodable_heads, two_draining_of_three,
    two_lost_then_working, kept_then_reset_beside_gone_at_once, aged_connections, goaway_answered_late,
    lowering_goaways, kept_briefly_then_disowned, never_acknowledged, restart_slow_answers,
    restart_keeping_five, restart_keeping_one, keep_five_proxies, keep_two_after_a_late_hand_back,
    claim_then_refuse, claim_then_refuse_each, refuses_one_beside_keep_few, refusing_beside_a_keeper,
    restart_decided_late, turned_away_after_acknowledging, ended_together_while_answering, late_hand_back_onto_aged,
    stream_limit_healthy)}
# The first seed of the family a shape is drawn in, where not the mixed one.
SEARCHED_FROM = {
    **dict.fromkeys(("restart_slow_answers", "restart_keeping_five", "restart_keeping_one"), PATTERN_FIRST),
    **dict.fromkeys(("keep_five_proxies", "keep_two_after_a_late_hand_back"), KEEP_FEW_FIRST),
    **dict.fromkeys(("claim_then_refuse", "claim_then_refuse_each"), BUDGET_FIRST),
    **dict.fromkeys(("restart_decided_late", "turned_away_after_acknowledging", "ended_together_while_answering",
                     "late_hand_back_onto_aged", "stream_limit_healthy"), RESEND_FIRST),
}
