"""The client against a server whose every connection follows a plan drawn
at random (random_plans.py): GOAWAYs that keep streams or none, kept
streams answered, held or refused, a second GOAWAY that lowers the first,
connections older than their handlers that drain slowly, refused and reset
streams, connections reset or closed, heads that cannot be decoded,
silence, answers late or after the deadline, SETTINGS acknowledged late or
never, PINGs answered late or never, the first calls cancelled before a
GOAWAY, a restart during a burst, keep-k proxies with callers back to
back, a server that claims every stream and then refuses each, a restart
that decides late, a reload whose next connections acknowledge and then
turn calls away, connections a reload ends together while another
answers, a late hand-back onto short-lived connections, a healthy server
with a limit of streams. Every scenario is checked against the bounds of
resends and reconnects listed in random_scenarios.py: sends per call,
nothing processed twice, connections paced while nothing answers, no call
failed at once beside a connection that answers, none failed that the
server answered, none ended past its deadline, every call through where
every connection works, none lost that a client sending each unprocessed
call again once and at once would have got answered, no call handed back
passed over by a later one while FIFO would have answered it, the
module's threads idle while calls wait, calls sent on a new connection's
SETTINGS without waiting for its acknowledgment, the resend budget over
every window, and no probes beside the PINGs of calls that timed out.

A failing scenario prints its seed, the broken bound with its evidence and
every connection's plan; bench/python/random_peers.py runs thousands of
seeds. A seed worth keeping goes into FIXED."""

import os

import pytest

from client_support import DEBUG_INTERPRETER, SANITIZED
from random_plans import BUDGET_FIRST, KEEP_FEW_FIRST, PATTERN_FIRST, RESEND_FAMILIES, RESEND_FIRST, draw_scenario
from random_scenarios import check_seed, check_seeds, worker_pool
from random_shapes import (aged_connections, claim_then_refuse, claim_then_refuse_each,
                           ended_together_while_answering, goaway_answered_late, keep_five_proxies,
                           keep_two_after_a_late_hand_back, kept_briefly_then_disowned, kept_never_answered,
                           kept_then_refused, kept_then_reset_beside_gone_at_once, late_hand_back_onto_aged,
                           lowering_goaways, never_acknowledged, refuses_one_beside_keep_few,
                           refusing_beside_a_keeper, restart_decided_late, restart_keeping_five,
                           restart_keeping_one, restart_slow_answers, storm, stream_limit_healthy,
                           turned_away_after_acknowledging, two_draining_of_three, two_lost_then_working,
                           undecodable_heads)

# Some 240 scenarios of 1 to 3 s each (a child interpreter per peer
# included), and some 110 of the families after them and fixed seeds (up to
# 9 s each: 1,024 calls against 7 s deadlines): about 4 minutes four at a
# time on a busy machine, 12 minutes pinned to one core. Under the sanitizer's build (ten to twenty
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


# Servers that keep 1, 2 or 5 calls per connection, for 64 to 1,024 callers,
# and keep-k proxies with callers back to back (bench/python/random_peers.py
# --first 1000000000 runs thousands).
KEEP_FEW_SEEDS = range(KEEP_FEW_FIRST, KEEP_FEW_FIRST + (4 if SANITIZED else 12))


def test_servers_that_keep_few_per_connection_hold_the_bounds(pool):
    assert_bounds_held(check_seeds(KEEP_FEW_SEEDS, pool, scale=SCALE))


# The shapes a server's pattern is learned from: one hand-back then a
# burst, late hand-backs, calls cancelled before a GOAWAY, PINGs answered
# late or never, a restart during a burst (bench/python/random_peers.py
# --first 2000000000).
PATTERN_SEEDS = range(PATTERN_FIRST, PATTERN_FIRST + (6 if SANITIZED else 24))


def test_patterns_of_hand_backs_hold_the_bounds(pool):
    assert_bounds_held(check_seeds(PATTERN_SEEDS, pool, scale=SCALE))


# Servers no guess of a pattern fits: a keep drawn per connection, one late
# hand-back then connections older than their answers, answers that get
# faster, a server that claims and then refuses
# (bench/python/random_peers.py --first 3000000000).
BUDGET_SEEDS = range(BUDGET_FIRST, BUDGET_FIRST + (6 if SANITIZED else 24))


def test_servers_no_pattern_fits_hold_the_bounds(pool):
    assert_bounds_held(check_seeds(BUDGET_SEEDS, pool, scale=SCALE))


# The shapes of the transparent resend and of a budget only answers pay
# into: a restart that decides late, a reload whose next connections
# acknowledge and then turn calls away, connections ended together while
# another answers, a late hand-back onto short-lived connections, a healthy
# server with a limit of streams (bench/python/random_peers.py --first
# 4000000000 --family F). The first seeds of each family.
RESEND_SEEDS_EACH = 2 if SANITIZED else 4


def first_seeds_of(family, count):
    seeds, seed = [], RESEND_FIRST
    while len(seeds) < count:
        if draw_scenario(seed).family == family:
            seeds.append(seed)
        seed += 1
    return seeds


@pytest.mark.parametrize("family", RESEND_FAMILIES)
def test_transparent_resends_and_the_answered_budget_hold_the_bounds(pool, family):
    assert_bounds_held(check_seeds(first_seeds_of(family, RESEND_SEEDS_EACH), pool, scale=SCALE))


# --- fixed seeds: the shapes that broke the bounds before ---------------------


FIXED = [
    pytest.param(157, storm, id="take-then-reset-16-callers"),
    pytest.param(1822, storm, id="take-then-reset-8-callers"),
    pytest.param(6511, kept_then_refused, id="goaway-keeps-a-stream-then-refuses-it"),
    pytest.param(1319, kept_never_answered, id="goaway-keeps-a-stream-never-answered"),
    pytest.param(162, undecodable_heads, id="undecodable-heads"),
    pytest.param(860023, two_draining_of_three, id="two-draining-of-three"),
    pytest.param(6078825, two_lost_then_working, id="two-lost-then-a-working-connection"),
    pytest.param(4749, kept_then_reset_beside_gone_at_once, id="kept-then-reset-beside-gone-at-once"),
    pytest.param(348, aged_connections, id="connection-age-shorter-than-handlers-8-callers"),
    pytest.param(40, goaway_answered_late, id="goaway-at-a-later-request-answered-late-16-callers"),
    pytest.param(743, lowering_goaways, id="second-goaway-lowers-the-first"),
    pytest.param(2356, kept_briefly_then_disowned, id="kept-briefly-then-disowned-by-goaway-0"),
    pytest.param(503, never_acknowledged, id="settings-never-acknowledged"),
    # This wave's shapes: what a client sending each unprocessed call again
    # once and at once would have got answered, FIFO among calls handed
    # back, the budget against a server that claims and then refuses.
    pytest.param(2000000032, restart_slow_answers, id="restart-goaway-0-1024-calls-answers-1.5s-deadline-7s"),
    pytest.param(2000000317, restart_keeping_five, id="restart-goaway-9-1024-calls-answers-500ms-deadline-2s"),
    pytest.param(2000000254, restart_keeping_one, id="restart-goaway-1-256-calls-answers-1s-deadline-2s"),
    pytest.param(1000000040, keep_five_proxies, id="keep-5-proxies-64-callers-back-to-back"),
    pytest.param(1000000049, keep_two_after_a_late_hand_back, id="keep-2-proxies-after-a-late-hand-back"),
    pytest.param(3000000013, claim_then_refuse, id="claim-every-stream-then-refuse"),
    pytest.param(3000000033, claim_then_refuse_each, id="claim-then-refuse-then-refuse-each"),
    # A connection that refused a call beside connections that keep few
    # stayed open with nothing left to give it; one that refuses everything
    # took every call ahead of one that answers all.
    pytest.param(5030, refuses_one_beside_keep_few, id="refuses-one-beside-keep-few"),
    pytest.param(5521, refusing_beside_a_keeper, id="refusing-beside-a-keeper"),
    # What the transparent resend and a budget only answers pay into are
    # for: a restart that decides 3.9 s late, a reload's connection that
    # acknowledges at once and then disowns all it was given, connections a
    # reload ends together while another answers, 15 calls handed back
    # with 2 s left onto connections that live 1 s, and 64 callers on 8
    # streams with no probe between their answers.
    pytest.param(4000000060, restart_decided_late, id="restart-keeps-9-of-256-decided-3.9s-late"),
    pytest.param(4000000111, turned_away_after_acknowledging, id="reload-next-acknowledges-then-goaway-0-512-calls"),
    pytest.param(4000000040, ended_together_while_answering, id="reload-ends-connections-made-side-by-side"),
    pytest.param(4000000057, late_hand_back_onto_aged, id="late-hand-back-onto-connections-of-1s-age"),
    pytest.param(4000000007, stream_limit_healthy, id="8-streams-64-callers-no-probes"),
]


# 1,024 calls against a 2 s deadline: a sanitizer's build cannot send them
# again within it (its release build's run holds them to it).
TOO_MANY_FOR_THE_SANITIZER = {2000000317}


@pytest.mark.parametrize("seed, shape", FIXED)
def test_fixed_seeds_hold_the_bounds(seed, shape):
    if SANITIZED and seed in TOO_MANY_FOR_THE_SANITIZER:
        pytest.skip("1,024 calls against a 2 s deadline: beyond a sanitizer's build")
    assert shape(draw_scenario(seed)), (
        "the seed no longer draws the shape it stands for: bench/python/random_shape_seeds.py finds another")
    assert_bounds_held([check_seed(seed, scale=SCALE)])
