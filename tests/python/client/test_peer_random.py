"""The client against a server whose every connection follows a plan drawn
at random (random_plans.py): GOAWAYs that keep streams or none, kept
streams answered, held or refused, refused and reset streams, connections
reset or closed, heads that cannot be decoded, silence, answers late or
after the deadline. Every scenario is checked against the bounds of resends
and reconnects listed in random_scenarios.py: sends per call, nothing
processed twice, connections paced while nothing answers, no call failed at
once beside a connection that answers, none failed that the server
answered, none ended past its deadline.

A failing scenario prints its seed, the broken bound with its evidence and
every connection's plan; bench/python/random_peers.py runs thousands of
seeds. A seed worth keeping goes into FIXED."""

import os

import pytest

from client_support import DEBUG_INTERPRETER, SANITIZED
from random_plans import draw_scenario
from random_scenarios import check_seed, check_seeds, worker_pool

# Some 240 scenarios of 1 to 3 s each (a child interpreter per peer
# included): about 2 minutes four at a time on a busy machine, 9 to 10
# minutes pinned to one core. Under the sanitizer's build (ten to twenty
# times slower) fewer, with every time bound of the checks ten times wider;
# under the debug interpreter (run in development mode, whose asyncio keeps
# a traceback of every future: a step of the callers' loop can take 100 ms
# on one core) three times wider. The release build's run holds the
# tightest bounds.
SEEDS = range(24 if SANITIZED else 240)
BATCH = 8 if SANITIZED else 24
SCALE = 10 if SANITIZED else 3 if DEBUG_INTERPRETER else 1
# Half the cores this process may run on, at most 4: one scenario at a time
# when the run is pinned to a core, so that none shares it with another.
JOBS = max(1, min(4, len(os.sched_getaffinity(0)) // 2))


@pytest.fixture(scope="module")
def pool():
    if JOBS == 1:
        yield None
        return
    with worker_pool(JOBS) as workers:
        yield workers


def assert_bounds_held(results):
    reports = [result.report for result in results if result.violations]
    assert not reports, "\n\n".join(reports)


@pytest.mark.parametrize("first", range(SEEDS.start, SEEDS.stop, BATCH),
                         ids=lambda first: f"seeds-{first}-{first + BATCH - 1}")
def test_random_scenarios_hold_the_bounds(pool, first):
    assert_bounds_held(check_seeds(range(first, min(first + BATCH, SEEDS.stop)), pool, scale=SCALE))


# --- fixed seeds: the shapes that broke the bounds before ---------------------


def every_connection(scenario, shape):
    return scenario.order == "cycle" and len(scenario.palette) == 1 and shape(scenario.palette[0])


def takes_the_first_request(plan):
    """A GOAWAY crossing the connection's first request that keeps it."""
    return plan.turn == "goaway" and plan.answers == 0 and not plan.at_once and plan.last in ("first", "highest")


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
    draining, *gone = s.palette
    return (s.callers >= 8 and s.order == "cycle" and len(s.palette) == 3
            and draining.turn == "goaway" and draining.answers >= 5 and draining.after == "answer"
            and all(p.turn == "goaway" and p.answers == 0 and p.last == "0" for p in gone))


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


FIXED = [
    pytest.param(24, storm, id="take-then-reset-16-callers"),
    pytest.param(157, storm, id="take-then-reset-8-callers"),
    pytest.param(2799, kept_then_refused, id="goaway-keeps-a-stream-then-refuses-it"),
    pytest.param(670, kept_never_answered, id="goaway-keeps-a-stream-never-answered"),
    pytest.param(4, undecodable_heads, id="undecodable-heads"),
    pytest.param(130609, two_draining_of_three, id="two-draining-of-three"),
    pytest.param(81386, two_lost_then_working, id="two-lost-then-a-working-connection"),
    pytest.param(11814, kept_then_reset_beside_gone_at_once, id="kept-then-reset-beside-gone-at-once"),
]


@pytest.mark.parametrize("seed, shape", FIXED)
def test_fixed_seeds_hold_the_bounds(seed, shape):
    assert shape(draw_scenario(seed)), "the seed no longer draws the shape it stands for: find another"
    assert_bounds_held([check_seed(seed, scale=SCALE)])
