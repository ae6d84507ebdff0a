"""Calls under faults: 256 adjudicate calls kept in flight for N minutes
against the gRPC C++ test server (revizer_test_server --direct) through the
fault relay (tests/peers/fault_relay.py), which closes, stalls, delays,
corrupts and refuses connections, sends GOAWAY and refuses streams on a
seeded schedule, with clean ("behave") phases in between. The call deadline
is short (500 ms by default, through TAVIMOR_REVIZER_ADJUDICATES_TIMEOUT_MS).

It checks these things and exits 1 when one fails:
  - every call ends within its deadline plus 100 ms (end minus start, as the
    caller's task sees it), and none is still pending at the end;
  - in every clean phase after a fault the client recovers: calls succeed
    again, and those that start in the second half of the phase and end
    within it all succeed;
  - no call fails over a stream the server did not process because of a
    GOAWAY: one above its last stream id, or never sent before its
    connection went away (the client's text names GOAWAY or a connection
    "going away"). Such a stream goes to a new connection (RFC 9113 8.7).
    They are counted in every phase: the relay's goaway phases make them, a
    server's own GOAWAY after a corrupted frame can too;
  - a stream the server reset with REFUSED_STREAM is sent again once, and
    fails when refused again: in the refuse phases, where the second
    upstream refuses a quarter of the new streams, some calls do. Each must
    fail at once as unavailable: its text names REFUSED_STREAM, and it ends
    at least the slack before its deadline (--at-once-ms, 400 ms by
    default), where a call held until its deadline cannot. They are counted
    and reported, next to the number the relay's refusals give when each
    refused call is sent again once, and next to the durations of the calls
    answered in the same phases. A call fails over a refused stream only
    while a refuse phase lasts;
  - three connections with no answer between them that stop taking calls
    while a call they did not keep waited (refused, reset, above a GOAWAY,
    lost, never sent) spend the client's budget of immediate reconnects:
    further attempts wait for the backoff (1 s, x1.6 each time, up to
    120 s), and calls that find no usable connection fail at once meanwhile
    ("the connection ended without answering a call"). Faults that kill
    young connections (close, corrupt, refuse-close) can make such
    failures, and the backoff can reach into the clean phase after them
    until the first answer there ends it: they are counted ("silent") and
    the recovery table shows how far into the clean phase they went. The
    recovery check stays as it is: a fault phase of at most 4 s holds three
    backoff steps at most (1 + 1.6 s), so that the third (2.56 s) ends
    before the second half of the clean phase after it (3 s at least)
    begins; with longer fault phases and short clean ones a backoff can
    outlast that, and the report says so when it is what failed a clean
    phase. In the goaway phases none may happen: each GOAWAY the relay
    sends leaves the server a stream of the connection at least, whose
    answer refills the budget before three such connections have gone;
  - the goaway and refuse phases (when in the schedule) really sent GOAWAYs
    and refused streams, as the relay counts them;
and it reports the process's RSS, open descriptors and threads at the start
(after the first clean phase), the middle and the end, which should be flat,
and the event loop's own lag (a figure above the 100 ms slack would explain
late calls on a loaded machine).

    .venv/bin/python bench/python/fault_injection.py [--minutes 3] [--seed 1]
        [--in-flight 256] [--deadline-ms 500] [--slack-ms 100] [--at-once-ms 400]
        [--faults close,stall,...]

Needs the build (scripts/test): REVIZER_BUILD_DIR names it (build/release).
It ends with os._exit once it has reported, so that a client that cannot
exit does not keep it (exit_scenarios.py is the one that looks at exits).
"""
from __future__ import annotations

import argparse
import asyncio
import faulthandler
import json
import os
import pathlib
import statistics
import subprocess
import sys
import time
from collections import Counter, defaultdict

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "peers"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import fault_relay  # noqa: E402
from bench_client import server_path  # noqa: E402
from call_log import CallLog  # noqa: E402
from peer_process import PeerProcess, ServerProcess  # noqa: E402

TOKEN = "fault-token"
# Waited for calls still pending once the run is over, beyond their deadline.
PENDING_GRACE_SECONDS = 3.0


# What the client's text says of a call that failed over a stream the
# server never processed: refused by the server itself (REFUSED_STREAM), or
# above a GOAWAY's last stream id or never written before its connection went
# away. And of a call failed by the backoff after a connection that answered
# nothing it was given: that text may name the GOAWAY that ended it.
REFUSED_MARKS = ("REFUSED_STREAM", "refused stream")
GONE_MARKS = ("GOAWAY", "going away")
SILENT_MARK = "the connection ended without answering a call"
REFUSED, GONE, SILENT = "refused", "not processed", "silent connection"
TAGS = {REFUSED: f" [{REFUSED}]", GONE: f" [{GONE}]", SILENT: f" [{SILENT}]"}


def error_kind(error):
    """The error text without what differs from call to call: up to the
    second colon (the fourth for a silent connection's, which then says how
    it ended and why), tagged when the call failed over a stream that was
    not processed or by a silent connection."""
    text = str(error).removeprefix("Adjudication failed: ")
    lower = text.lower()
    silent = SILENT_MARK in lower
    head = ":".join(text.split(":")[:4 if silent else 2])
    kind = f"{type(error).__name__}: {head[:150 if silent else 70]}"
    if silent:
        return kind + TAGS[SILENT]
    for tag, marks in ((REFUSED, REFUSED_MARKS), (GONE, GONE_MARKS)):
        found = [mark for mark in marks if mark.lower() in lower]
        if found:
            return kind + f" ({found[0]}){TAGS[tag]}"
    return kind


def tag_of(error):
    """REFUSED, GONE, SILENT or None, from an error kind."""
    if error is not None:
        for tag, suffix in TAGS.items():
            if error.endswith(suffix):
                return tag
    return None


def unavailable(error):
    return error is not None and ": revizer unavailable:" in error


def process_sample(log=None):
    with open("/proc/self/status") as status:
        fields = dict(line.split(":", 1) for line in status if ":" in line)
    return {
        "rss_kib": int(fields["VmRSS"].split()[0]),
        "records_kib": 0 if log is None else log.nbytes() // 1024,
        "descriptors": len(os.listdir("/proc/self/fd")),
        "threads": int(fields["Threads"]),
    }


class LoopLag:
    """How late the loop runs a timer, sampled every 10 ms."""

    def __init__(self):
        self.samples = []  # (when, lag seconds)

    async def run(self, until):
        while time.monotonic() < until:
            before = time.monotonic()
            await asyncio.sleep(0.01)
            now = time.monotonic()
            self.samples.append((now, now - before - 0.01))


async def drive(client, event, args, run_end, samples, middle):
    calls = CallLog()

    async def worker():
        while time.monotonic() < run_end:
            start = time.monotonic()
            error = None
            try:
                await client.adjudicate(event)
            except Exception as failure:  # noqa: BLE001 - every failure is recorded
                error = error_kind(failure)
            calls.add(start, time.monotonic(), error)

    async def sample_middle():
        await asyncio.sleep(max(0.0, middle - time.monotonic()))
        samples["middle"] = process_sample(calls)

    lag = LoopLag()
    lag_task = asyncio.ensure_future(lag.run(run_end + PENDING_GRACE_SECONDS))
    middle_task = asyncio.ensure_future(sample_middle())
    tasks = [asyncio.ensure_future(worker()) for _ in range(args.in_flight)]
    await asyncio.sleep(max(0.0, run_end - time.monotonic()))
    # Each worker's last call started before run_end; give it its deadline and the grace.
    bound = args.deadline_ms / 1000 + args.slack_ms / 1000 + PENDING_GRACE_SECONDS
    done, pending = await asyncio.wait(tasks, timeout=bound)
    for task in pending:
        task.cancel()
    await middle_task
    lag_task.cancel()
    return calls, len(pending), lag.samples


def phase_of(phases, when):
    for phase in reversed(phases):
        if when >= phase["start"]:
            return phase
    return phases[0]


def analyse(calls, phases, limit):
    by_phase = defaultdict(list)
    for call in calls:
        by_phase[phase_of(phases, call.start)["phase"]].append(call)
    late = [c for c in calls if c.end - c.start > limit]
    recoveries = []
    for phase in phases[1:]:
        if phase["kind"] != fault_relay.BEHAVE:
            continue
        mine = by_phase.get(phase["phase"], [])
        ok = [c for c in mine if c.error is None]
        half = phase["start"] + (phase["end"] - phase["start"]) / 2
        settled = [c for c in mine if c.start >= half and c.end <= phase["end"]]
        first_ok = min((c.end for c in ok), default=None)
        silent_until = max((c.end for c in mine if tag_of(c.error) == SILENT), default=None)
        recoveries.append({
            "phase": phase["phase"],
            "after": phases[phase["phase"] - 1]["kind"],
            "calls": len(mine),
            "ok": len(ok),
            "first_ok_s": None if first_ok is None else first_ok - phase["start"],
            "silent_until_s": None if silent_until is None else silent_until - phase["start"],
            "settled": len(settled),
            "settled_failed": sum(1 for c in settled if c.error is not None),
            "settled_silent": sum(1 for c in settled if tag_of(c.error) == SILENT),
            "recovered": bool(ok) and bool(settled) and all(c.error is None for c in settled),
        })
    return by_phase, late, recoveries


def refusals(calls, phases, at_once):
    """The calls failed over a stream the server reset with REFUSED_STREAM,
    as (those alive while a refuse phase lasted, those of them that did not
    fail at once as unavailable, the others). Only the relay's second
    upstream refuses streams, and only until the next phase begins: a call
    it refused was alive then, whatever phase it started in."""
    spans = [(phase["start"], phases[i + 1]["start"] if i + 1 < len(phases) else phase["end"])
             for i, phase in enumerate(phases) if phase["kind"] == "refuse"]
    during, elsewhere = [], []
    for call in calls:
        if tag_of(call.error) == REFUSED:
            alive = any(call.start < end and call.end > start for start, end in spans)
            (during if alive else elsewhere).append(call)
    slow = [c for c in during if c.end - c.start > at_once or not unavailable(c.error)]
    return during, slow, elsewhere


def report(args, calls, phases, never_ended, lag_samples, samples, loads):
    limit = (args.deadline_ms + args.slack_ms) / 1000
    at_once = args.at_once_ms / 1000
    by_phase, late, recoveries = analyse(calls, phases, limit)
    print(f"{len(calls)} calls, {args.in_flight} in flight, deadline {args.deadline_ms} ms "
          f"(bound {args.deadline_ms + args.slack_ms} ms), seed {args.seed}, {len(phases)} phases")
    print(f"load average at start {loads[0]:.1f}, at end {loads[1]:.1f} ({os.cpu_count()} cores)")

    print(f"\n{'phase kind':14}{'phases':>7}{'calls':>9}{'ok':>9}{'failed':>9}{'calls/s':>9}"
          f"{'p50 ms':>8}{'max ms':>8}{'late':>6}{'refused':>9}{'not proc.':>10}{'silent':>8}")
    kinds = defaultdict(lambda: [0, []])
    for phase in phases:
        kinds[phase["kind"]][0] += 1
        kinds[phase["kind"]][1] += by_phase.get(phase["phase"], [])
    for kind, (count, mine) in sorted(kinds.items()):
        seconds = sum(p["end"] - p["start"] for p in phases if p["kind"] == kind)
        durations = [(c.end - c.start) * 1000 for c in mine] or [0.0]
        ok = sum(1 for c in mine if c.error is None)
        tags = Counter(tag_of(c.error) for c in mine)
        late_here = sum(1 for c in mine if c.end - c.start > limit)
        print(f"{kind:14}{count:>7}{len(mine):>9}{ok:>9}{len(mine) - ok:>9}{len(mine) / seconds:>9.0f}"
              f"{statistics.median(durations):>8.0f}{max(durations):>8.0f}"
              f"{late_here:>6}{tags[REFUSED]:>9}{tags[GONE]:>10}{tags[SILENT]:>8}")
    print("  (refused: calls failed over a stream the server reset with REFUSED_STREAM; not proc.: over one\n"
          "   above a GOAWAY's last stream id or never sent before its connection went away; silent: failed\n"
          "   by the backoff after a connection that answered nothing it was given; by the phase they started in)")
    # Calls in flight as a fault phase begins count in the clean phase before it (by their start).
    edges = [min(c.start - phase["start"], phase["end"] - c.start)
             for c in calls if tag_of(c.error) in (REFUSED, GONE)
             and (phase := phase_of(phases, c.start))["kind"] == fault_relay.BEHAVE]
    if edges:
        print(f"  of the refused and not processed, in clean phases: {len(edges)}, all started within"
              f" {max(edges) * 1000:.0f} ms of a fault phase (calls in flight as it began or ended)")

    relay_counts = relay_report(phases)
    refused_during, refused_slow, refused_elsewhere = refusals(calls, phases, at_once)
    if "refuse" in relay_counts:
        streams = relay_counts["refuse"]["refused"]
        print(f"\ncalls failed over a refused stream while a refuse phase lasted: {len(refused_during)}"
              f" (the relay refused {streams} streams: were each refused call sent again once,"
              f" about {streams / 5:.0f} would be refused twice)")
        answered = [(c.end - c.start) * 1000 for phase in phases if phase["kind"] == "refuse"
                    for c in by_phase.get(phase["phase"], []) if c.error is None]
        for what, durations in (("their durations", [(c.end - c.start) * 1000 for c in refused_during]),
                                ("the calls answered in the refuse phases", answered)):
            if durations:
                print(f"  {what}: p50 {statistics.median(durations):.0f} ms, max {max(durations):.0f} ms")
        if refused_during:
            print(f"  {sum(1 for c in refused_during if unavailable(c.error))} of them unavailable;"
                  f" at once: within {args.at_once_ms} ms")
    silent = [c for c in calls if tag_of(c.error) == SILENT]
    if silent:
        durations = [(c.end - c.start) * 1000 for c in silent]
        where = Counter(phase_of(phases, c.start)["kind"] for c in silent)
        print(f"\ncalls failed by the backoff after a silent connection: {len(silent)} ("
              + ", ".join(f"{count} in {kind}" for kind, count in where.most_common())
              + f"), p50 {statistics.median(durations):.0f} ms, max {max(durations):.0f} ms")

    errors = Counter(c.error for c in calls if c.error is not None)
    if errors:
        print("\nerrors:")
        for text, count in errors.most_common(12):
            print(f"  {count:>8}  {text}")

    print("\nthe longest calls (alike ones once, with their number):")
    longest = Counter()
    for c in sorted(calls, key=lambda c: c.start - c.end)[:200]:
        phase = phase_of(phases, c.start)
        longest[(round((c.end - c.start) * 1000), round(c.start - phase["start"], 2), phase["phase"], phase["kind"],
                 c.error or "ok")] += 1
    for (ms, offset, index, kind, outcome), count in sorted(longest.items(), key=lambda item: -item[0][0])[:6]:
        print(f"  {ms:>6} ms x{count:<4} started {offset:>5.2f} s into phase {index:>3} ({kind}): {outcome}")

    print(f"\nrecovery in the clean phase after each fault ({sum(r['recovered'] for r in recoveries)}"
          f" of {len(recoveries)} recovered):")
    print(f"  {'phase':>5}  {'after':13}{'calls':>8}{'ok':>8}{'first ok s':>11}{'silent to s':>12}{'settled':>9}"
          f"{'of them failed':>15}")
    for r in recoveries:
        first = "-" if r["first_ok_s"] is None else f"{r['first_ok_s']:.2f}"
        silent = "-" if r["silent_until_s"] is None else f"{r['silent_until_s']:.2f}"
        mark = "" if r["recovered"] else "  NOT RECOVERED" + (" (backoff)" if r["settled_silent"] else "")
        print(f"  {r['phase']:>5}  {r['after']:13}{r['calls']:>8}{r['ok']:>8}{first:>11}{silent:>12}{r['settled']:>9}"
              f"{r['settled_failed']:>15}{mark}")
    print("  (silent to: when the last call failed by the backoff after a silent connection ended;"
          " (backoff): some settled calls failed by it)")

    print("\nprocess:")
    for name in ("start", "middle", "end"):
        sample = samples.get(name)
        if sample:
            print(f"  {name:7} RSS {sample['rss_kib']:>8} KiB (less the call records: "
                  f"{sample['rss_kib'] - sample['records_kib']:>8} KiB)  descriptors {sample['descriptors']:>5}"
                  f"  threads {sample['threads']:>4}")
    lags = sorted(lag for _, lag in lag_samples) or [0.0]
    print(f"event loop lag: p50 {lags[len(lags) // 2] * 1000:.1f} ms, p99 {lags[int(len(lags) * 0.99)] * 1000:.1f} ms,"
          f" max {lags[-1] * 1000:.1f} ms")

    violations = []
    gone = Counter(phase_of(phases, c.start)["kind"] for c in calls if tag_of(c.error) == GONE)
    if gone:
        violations.append(f"{sum(gone.values())} calls failed over a stream the server did not process"
                          f" (GOAWAY, or never sent before the connection went away): "
                          + ", ".join(f"{count} in {kind} phases" for kind, count in gone.most_common()))
    if refused_elsewhere:
        where = Counter(phase_of(phases, c.start)["kind"] for c in refused_elsewhere)
        violations.append(f"{len(refused_elsewhere)} calls failed over a refused stream outside the refuse phases: "
                          + ", ".join(f"{count} in {kind} phases" for kind, count in where.most_common()))
    if refused_slow:
        worst = max(c.end - c.start for c in refused_slow)
        violations.append(f"{len(refused_slow)} calls refused in a refuse phase did not fail at once as unavailable"
                          f" (within {args.at_once_ms} ms; worst {worst * 1000:.0f} ms)")
    # Each GOAWAY of a goaway phase leaves the server a stream at least: the
    # calls it drops go to a new connection, none waits out a backoff.
    silent_goaway = sum(1 for c in calls if tag_of(c.error) == SILENT and phase_of(phases, c.start)["kind"] == "goaway")
    if silent_goaway:
        violations.append(f"{silent_goaway} calls in goaway phases failed by a backoff after a silent connection")
    for kind, what, key in (("goaway", "sent no GOAWAY", "goaways"), ("refuse", "refused no stream", "refused")):
        if kind in relay_counts and not relay_counts[kind][key]:
            violations.append(f"not exercised: the relay's {kind} phases {what}")
    if late:
        worst = max(c.end - c.start for c in late)
        violations.append(f"{len(late)} calls ended later than {limit * 1000:.0f} ms (worst {worst * 1000:.0f} ms)")
    if never_ended:
        violations.append(f"{never_ended} calls never ended")
    lost = [r for r in recoveries if not r["recovered"]]
    if lost:
        violations.append(f"no recovery after {len(lost)} faults: "
                          + ", ".join(f"{r['after']} (phase {r['phase']})" for r in lost))
    print()
    for violation in violations:
        print(f"VIOLATION: {violation}")
    if not violations:
        print(f"OK: every call ended by its deadline, none failed over a stream above a GOAWAY or never sent,"
              f" the {len(refused_during)} refused twice failed at once, and the client recovered after every fault")
    return 1 if violations else 0


RELAY_COUNTS = ("goaways", "dropped", "refused", "graceful_goaways")


def relay_report(phases):
    """What the relay did in each kind of phase (from its cumulative counts,
    printed as each phase begins and as the schedule ends), printed for the
    goaway and refuse phases; returned for every kind."""
    per_kind = defaultdict(Counter)
    for phase in phases:
        following = phase.get("next_counts")
        if following is None:
            continue
        for key in RELAY_COUNTS:
            per_kind[phase["kind"]][key] += following.get(key, 0) - phase.get(key, 0)
    shown = [kind for kind in ("goaway", "refuse") if kind in per_kind]
    if shown:
        print("\nthe relay, in the phases of streams not processed:")
        print(f"  {'phase kind':12}{'GOAWAYs':>9}{'streams dropped':>17}{'streams refused':>17}{'graceful GOAWAYs':>18}")
        for kind in shown:
            c = per_kind[kind]
            print(f"  {kind:12}{c['goaways']:>9}{c['dropped']:>17}{c['refused']:>17}{c['graceful_goaways']:>18}")
        print("  (dropped: above the last stream id of a GOAWAY, never passed to the server; refused: reset\n"
              "   with REFUSED_STREAM by the second upstream; graceful: last stream id 2^31-1, nothing dropped)")
    return per_kind


def read_phases(relay):
    phases = []
    while (line := relay.read_line(timeout=0.5)) is not None:
        phases.append(json.loads(line))
    return phases


async def connect(endpoint):
    from tavimor_revizer_client import RevizerClient

    return await asyncio.wait_for(RevizerClient.connect(endpoint, TOKEN), 20)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--minutes", type=float, default=3.0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--in-flight", type=int, default=256)
    parser.add_argument("--deadline-ms", type=int, default=500)
    parser.add_argument("--slack-ms", type=int, default=100)
    parser.add_argument("--at-once-ms", type=int, default=None,
                        help="bound on a call failed over a stream refused twice (default: deadline less slack)")
    parser.add_argument("--faults", default=",".join(fault_relay.FAULTS))
    parser.add_argument("--fault-seconds", default="2:4")
    parser.add_argument("--behave-seconds", default="6:8")
    args = parser.parse_args()
    if args.at_once_ms is None:
        args.at_once_ms = args.deadline_ms - args.slack_ms

    # Read when the client connects.
    os.environ["TAVIMOR_REVIZER_ADJUDICATES_TIMEOUT_MS"] = str(args.deadline_ms)
    schedule_args = ["--seed", str(args.seed), "--duration", str(args.minutes * 60), "--faults", args.faults,
                     "--fault-seconds", args.fault_seconds, "--behave-seconds", args.behave_seconds]
    schedule = fault_relay.make_schedule(args.seed, args.minutes * 60, args.faults.split(","),
                                         fault_relay.parse_span(args.fault_seconds),
                                         fault_relay.parse_span(args.behave_seconds))
    total = sum(phase.seconds for phase in schedule)
    # Should the loop itself never get back control, this still ends the run, with the threads' stacks.
    faulthandler.dump_traceback_later(total + 120, exit=True)

    from tavimor_revizer_client import Agent, Event, ToolCall

    event = Event(Agent("agent-fault", "openai"), "fault-trajectory",
                  ToolCall("search", {"query": "weather in Paris"}, call_id="call-1"))
    status = 1
    # Corrupted requests make the server's protobuf library complain on stderr, once per request.
    with ServerProcess([server_path(), "--direct"], stderr=subprocess.DEVNULL) as server:
        relay = PeerProcess([sys.executable, str(ROOT / "tests" / "peers" / "fault_relay.py"),
                             "--upstream-port", str(server.port), *schedule_args])
        try:
            port = int(relay.read_line())
            first = relay.read_line()  # the first clean phase has begun
            relay_start = json.loads(first)["start"]
            run_end = relay_start + total
            samples = {}
            loads = [os.getloadavg()[0]]

            async def run():
                client = await connect(f"http://127.0.0.1:{port}")
                # Warm up in the first clean phase; the start figures are taken as it ends.
                warm_until = relay_start + schedule[0].seconds
                while time.monotonic() < warm_until - 0.5:
                    await client.adjudicate(event)
                samples["start"] = process_sample()
                log, never_ended, lags = await drive(client, event, args, run_end, samples, relay_start + total / 2)
                samples["end"] = process_sample(log)
                return list(log), never_ended, lags

            calls, never_ended, lag_samples = asyncio.run(run())
            loads.append(os.getloadavg()[0])
            lines = [json.loads(first)] + read_phases(relay)
            # Each phase gets the relay's counts as the next one began (or the schedule ended).
            for line, following in zip(lines, lines[1:]):
                line["next_counts"] = following
            phases = [line for line in lines if line["kind"] != fault_relay.END]
            for phase in phases:
                phase["end"] = min(phase["end"], run_end)
            status = report(args, calls, phases, never_ended, lag_samples, samples, loads)
        finally:
            relay.stop()
    sys.stdout.flush()
    os._exit(status)


if __name__ == "__main__":
    main()
