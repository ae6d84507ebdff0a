"""Thousands of seeded scenarios against the randomized HTTP/2 peer, each
checked against the bounds of the client's resends and reconnects
(tests/python/client/random_scenarios.py says which).

    .venv/bin/python bench/python/random_peers.py [--seeds 2000] [--first 0] [--jobs 4]
                                                 [--callers 8] [--family restart] [--backoff-base-ms 50]
                                                 [--scale 1]
    .venv/bin/python bench/python/random_peers.py --seed 157 --seed 469 ...

Prints each failing seed with its scenario, the evidence and every
connection's plan as it fails, then a summary: scenarios, calls, the
violations of each invariant, the spread per scenario of the idle check's
figures (the module's threads' wake-ups a second, and the shares of the
time the busiest of them was runnable and on a core, over the busiest
stretch of windows in which calls waited and nothing arrived), the time
taken. Exits 1 on any violation. A
failing seed goes into the table of fixed seeds in
tests/python/client/test_peer_random.py as it is. `--callers N` keeps only
the seeds whose scenario has N callers, `--family F` those of one family
(the seeds are still counted from --first, so each keeps its own
scenario); `--seed S` (repeated) runs those
seeds alone. `--scale` stretches every time bound of the checks (for a slow
build or a busy machine). Seeds from 1000000000 on draw servers that keep a few
calls per connection, for 64 to 1,024 callers (a quarter of them keep-k
proxies with callers back to back: --family proxies); from 2000000000 on,
the shapes a pattern of hand-backs shows (a quarter of them a restart
during a burst: --family restart); from 3000000000 on, servers no guess of
a pattern fits (a quarter of them claim and then refuse: --family
claim-refuse); from 4000000000 on, the shapes of the transparent resend and
of a budget only answers pay into, in even shares: a restart that decides
0.1 to 5 s late (--family late-restart), a reload whose next connections
acknowledge and then turn calls away (reload-turn-away), connections a
reload ends together while another answers (ended-together), a late
hand-back onto connections that live 1 s (late-onto-short), and a healthy
server of 8 streams per connection for 64 callers, whose probes the
`probes` check counts (stream-limit) (random_plans.py).
"""

import argparse
import collections
import contextlib
import os
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "peers"))
sys.path.insert(0, str(ROOT / "tests" / "python" / "client"))

import random_scenarios  # noqa: E402


def chosen_seeds(first, count, callers, family=None):
    seed = first
    while count > 0:
        scenario = random_scenarios.draw_scenario(seed)
        if (callers is None or scenario.callers == callers) and (family is None or scenario.family == family):
            yield seed
            count -= 1
        seed += 1


def spread(figures, unit="ms"):
    """Median, 99th percentile and most of per-scenario figures: seconds in
    ms, fractions in %, or counts as they are."""
    ordered = sorted(figures)
    if not ordered:
        return "none"
    factor, text = {"ms": (1000, "{:.0f} ms"), "%": (100, "{:.2f} %"), "count": (1, "{:.0f}")}[unit]
    at = lambda q: text.format(ordered[min(len(ordered) - 1, int(q * len(ordered)))] * factor)  # noqa: E731
    return f"median {at(0.5)}, 99th percentile {at(0.99)}, most {text.format(ordered[-1] * factor)}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seeds", type=int, default=2000, help="scenarios to run (default 2000)")
    parser.add_argument("--first", type=int, default=0, help="the first seed (default 0)")
    parser.add_argument("--jobs", type=int, default=max(1, min(8, (os.cpu_count() or 2) // 2)),
                        help="scenarios at a time, each job a child interpreter (default: half the cores, at most 8)")
    parser.add_argument("--callers", type=int, choices=(1, 2, 8, 16, 64, 256, 1024),
                        help="only the seeds with this many callers (64 to 1024: from --first 1000000000 on)")
    parser.add_argument("--family", help="only the seeds whose scenario is of this family (restart, proxies, "
                        "claim-refuse, late-restart, stream-limit, ...: random_plans.py)")
    parser.add_argument("--seed", type=int, action="append", dest="only", metavar="SEED",
                        help="run this seed (repeat for more); --seeds, --first and --callers then do not apply")
    parser.add_argument("--backoff-base-ms", type=int, default=random_scenarios.BACKOFF_BASE_MS)
    parser.add_argument("--scale", type=float, default=1.0, help="time scale of the checks' bounds (default 1)")
    args = parser.parse_args()

    began = time.monotonic()
    seeds = args.only or list(chosen_seeds(args.first, args.seeds, args.callers, args.family))
    by_invariant = collections.Counter()
    failing = []
    calls = ok = connections = 0
    overruns, stalls, wake_rates, runnable, on_core = [], [], [], [], []
    with contextlib.ExitStack() as stack:
        pool = stack.enter_context(random_scenarios.worker_pool(args.jobs)) if args.jobs > 1 else None
        results = random_scenarios.check_seeds(seeds, pool, args.backoff_base_ms, args.scale)
        for done, result in enumerate(results, 1):
            calls, ok, connections = calls + result.calls, ok + result.ok, connections + result.connections
            overruns.append(result.overrun)
            stalls.append(result.stall)
            if result.idle_wake_rate is not None:
                wake_rates.append(result.idle_wake_rate)
                runnable.append(result.idle_runnable)
                on_core.append(result.idle_on_core)
            if result.violations:
                failing.append(result.seed)
                by_invariant.update(result.invariants)
                print(result.report + "\n", flush=True)
            if done % 100 == 0:
                print(f"... {done} scenarios, {len(failing)} failing, {time.monotonic() - began:.0f} s",
                      file=sys.stderr, flush=True)

    print(f"\nscenarios: {len(seeds)} (seeds {seeds[0]} to {seeds[-1]}), jobs {args.jobs}, "
          f"backoff base {args.backoff_base_ms} ms, time scale {args.scale:g}")
    print(f"calls: {calls}, ok: {ok}; connections: {connections}")
    print(f"latest end past the deadline, per scenario: {spread(overruns)}")
    print(f"longest stall of a sleeping thread, per scenario: {spread(stalls)}")
    print(f"the module's threads over the busiest stretch of calls waiting idle, per scenario with one "
          f"({len(wake_rates)}): wake-ups a second {spread(wake_rates, 'count')}; the busiest thread runnable "
          f"{spread(runnable, '%')}, on a core {spread(on_core, '%')} of the time")
    print(f"scenarios with a violation: {len(failing)}")
    for name in random_scenarios.INVARIANTS:
        print(f"  {name:16} {by_invariant[name]:6} violations")
    if failing:
        print(f"failing seeds: {' '.join(map(str, failing))}")
    print(f"time: {time.monotonic() - began:.1f} s")
    return 1 if failing else 0


if __name__ == "__main__":
    sys.exit(main())
