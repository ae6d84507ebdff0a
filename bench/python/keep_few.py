"""Servers that keep only a few calls per connection and work (not a test:
run by hand, against any build through PYTHONPATH), side by side with
grpc.aio. The server (keep_few_peer.py, a child process) keeps --keep
calls per connection, turns the rest away with a GOAWAY as the next head
arrives, and answers what it kept after a delay drawn between --answer-ms
LO-HI (or never); see keep_few_peer.py for --lower-after-ms and
--unread-between. For each client: real_peers.py's report (calls ok, failed
by error text, late calls, and from the peer's record the calls processed
more than once or processed but reported failed), then the request heads
that reached the server per call (mean and max), the connections, the calls
that failed unsent (no head of theirs reached the server) while a call that
began after them was answered before they ended, those passed over (handed
back, then failed by their deadline without going again while a call handed
back after them went again), the most the further heads of a window exceeded
the resend budget's bound, when the last head came, and the median and
90th percentile time of the calls that were answered (the peer's record of
arrivals: arrivals.py), and the client's PINGs and empty SETTINGS frames
after its first per answered call (the peer counts them).

    PYTHONPATH=<build>/python_pkg .venv/bin/python bench/python/keep_few.py run [options]
        --keep 1 --answer-ms 200-1500 [--never] [--lower-after-ms MS] [--unread-between]
        [--goaway-after-ms MS | --goaway-with-answer] [--one-off] [--max-age-ms MS]
        [--cancels N:LAST] [--ping-ack-ms MS|never] [--unread-first] [--ack-ms MS]
        [--keep-cycle 1-3] [--goaway-after-extra-ms MS] [--working-from N]
        [--then-answer-ms MS:LO-HI] [--restart-after N:LAST[:MS]] [--held-first] [--first-keep N[:MS]]
        [--goaway-zero] [--claim-then-refuse] [--refuse-for-ms MS] [--window-kib N]
        [--first-answer-every-ms MS] [--next-goaway-zero N:MS] [--reset-first N:MS]
        [--prelude N [--cancel N] [--callers-after-ms MS]] [--delay-ms MS]
        --callers 8 [--seconds 5 [--calls N] | --at-once [--bursts N [--burst-every-ms MS]]] --deadline-ms 2000
        [--clients ours,grpc.aio] [--figures FILE]
        The server's options are keep_few_peer.py's. --prelude N makes N
        calls at once first (its first --cancel N cancelled 100 ms after they
        began), awaited before the callers start (with --callers-after-ms,
        they start that long after the prelude began). --held-first also
        makes one call before anything else, which the server keeps open
        unanswered until its deadline (not counted among the calls); the
        rest start 50 ms (and a round trip) later. --bursts N: N rounds of
        --callers calls at once, each once the last has ended (with
        --burst-every-ms, each that long after the one before began).
        --calls N: the callers stop once N calls began. --delay-ms
        puts a relay (delay_relay.py) holding each direction that long
        between the client and the server: twice that is the round trip.
        --figures appends each client's figures to FILE as a JSON line
        (budget_figures.py; budget_table.py reads them).
    ... keep_few.py all [--runs 1]
        The rows of the table below, each a child process, its command shown
        before its output. budget_table.py runs BUDGET_ROWS, LIVENESS_ROWS,
        SHAPE_ROWS (and some of the others) against several builds and
        prints one table.

It exits non-zero only when the harness fails.
"""

import argparse
import asyncio
import contextlib
import json
import pathlib
import statistics
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from real_peers import given_up_text  # noqa: E402 - real_peers sets the path up
from real_peers_load import (NumberedCallLog, drive, event_id, grpc_aio_client, logged_call,  # noqa: E402
                             our_client, prepare_environment, report)
from arrivals import budget_excess, last_head, passed_over  # noqa: E402
from budget_figures import append_figures, call_figures, per_answer, probe_figures  # noqa: E402
from real_peers_processes import HarnessError, versions  # noqa: E402
from reconnect_peers import run_child  # noqa: E402
from peer_process import ServerProcess  # noqa: E402

RECORD_BOUND = 30  # seconds the peer may take to print its record
CHILD_BOUND = 180  # seconds one client's run of a row may take

# The rows: a name, then the arguments of `run`.
ROWS = [
    ("keep 1, answers in 0.2-1.5 s, 8 callers", "--keep 1 --callers 8 --seconds 5 --deadline-ms 2000"),
    ("keep 1, answers, 256 callers at once", "--keep 1 --callers 256 --at-once --deadline-ms 2000"),
    ("keep 1, answers, 1024 callers at once, 7 s deadline", "--keep 1 --callers 1024 --at-once --deadline-ms 7000"),
    ("keep 1, answers, 4096 callers at once, 7 s deadline", "--keep 1 --callers 4096 --at-once --deadline-ms 7000"),
    ("keep 1, never answers, 256 callers at once", "--keep 1 --never --callers 256 --at-once --deadline-ms 2000"),
    ("keep 1, never answers, 1024 callers for 3 s", "--keep 1 --never --callers 1024 --seconds 3 --deadline-ms 1000"),
    ("keep 5, two-phase GOAWAY 300 ms apart, 64 callers",
     "--keep 5 --lower-after-ms 300 --callers 64 --seconds 5 --deadline-ms 2000"),
    ("unread between keep-1 connections answering in 50-300 ms, 32 callers",
     "--keep 1 --unread-between --answer-ms 50-300 --callers 32 --seconds 3 --deadline-ms 2000"),
    ("unread between keep-1 connections answering in 0.2-1.5 s, 32 callers",
     "--keep 1 --unread-between --callers 32 --seconds 3 --deadline-ms 2000"),
    ("keep 1, answers within 0.75 s, 1024 callers for 2 s, 1 s deadline",
     "--keep 1 --answer-ms 0-750 --callers 1024 --seconds 2 --deadline-ms 1000"),
    ("keep 1, answers within 1.5 s, 1024 callers for 2 s, 2 s deadline",
     "--keep 1 --answer-ms 0-1500 --callers 1024 --seconds 2 --deadline-ms 2000"),
    ("keep 1, two-phase GOAWAY 300 ms apart, 8 callers at once",
     "--keep 1 --lower-after-ms 300 --answer-ms 100-100 --callers 8 --at-once --deadline-ms 2000"),
    # One hand-back of a working server, then a burst; and the burst alone.
    *[(f"{what}1024 at once, {2 * delay} ms round trip",
       f"{how} --callers 1024 --at-once --deadline-ms 2000 --delay-ms {delay} --max-streams 2048")
      for delay in (0, 25, 50)
      for what, how in (("one hand-back at m = 1, then ", "--one-off --prelude 2"), ("a fresh client, ", "--keep-all"))],
    *[(f"one hand-back, PINGs {ack}, then 256 at once, 7 s deadline",
       f"--one-off --ping-ack-ms {ms} --prelude 2 --callers 256 --at-once --deadline-ms 7000")
      for ack, ms in (("never answered", "never"), ("answered 2 s late", "2000"))],
    ("one hand-back, connections living 2 s, PINGs 2 s late, 50 ms round trip, 64 at once",
     "--one-off --max-age-ms 2000 --ping-ack-ms 2000 --prelude 2 --callers 64 --at-once --deadline-ms 2000 "
     "--delay-ms 25"),
    # Servers that hand calls back late.
    *[(f"keep 1, answers 0.2-0.5 s, GOAWAY {when}, {callers} at once",
       f"--keep 1 --answer-ms 200-500 {how} --callers {callers} --at-once --deadline-ms 7000")
      for when, how in (("100 ms after the head", "--goaway-after-ms 100"), ("with the answer", "--goaway-with-answer"))
      for callers in (256, 1024)],
    # Calls the client cancelled before a GOAWAY.
    ("20 calls, 1 cancelled, then GOAWAY(0)", "--cancels 1:0 --prelude 20 --cancel 1 --callers 0 --at-once "
     "--answer-ms 600-600 --ping-ack-ms never --deadline-ms 3000"),
    ("20 calls, 5 cancelled, then GOAWAY(1)", "--cancels 5:1 --prelude 20 --cancel 5 --callers 0 --at-once "
     "--answer-ms 600-600 --ping-ack-ms never --deadline-ms 3000"),
    # One connection turned away unread, then short-lived connections whose
    # acknowledgment comes late; and the same without that episode.
    *[(f"{first}connections living 200 ms, SETTINGS acknowledged 300 ms late, 64 callers",
       f"{flag}--keep-all --max-age-ms 200 --ack-ms 300 --answer-ms 50-300 --callers 64 --seconds 3 "
       "--deadline-ms 2000")
      for first, flag in (("one unread connection, then ", "--unread-first "), ("", ""))],
]

# The rows whose resend cost and liveness budget_table.py sets side by side.
BUDGET_ROWS = [
    # Keeps that vary from connection to connection, fast answers.
    *[(f"keep {keeps}, answers within 5 ms, {callers} at once",
       f"--keep-cycle {cycle} --answer-ms 0-5 --callers {callers} --at-once --deadline-ms 7000 --max-streams 2048")
      for keeps, cycle, callers in (("1-3 drawn per connection", "1-3", 256), ("1-3 drawn per connection", "1-3", 1024),
                                    ("1, every 16th connection 2", "1*15,2", 1024),
                                    ("1 alternating with 3-8", "1,3-8", 1024))],
    ("keeps alternating 2 and 3, GOAWAY 20 ms after the first extra head, 64 at once",
     "--keep-cycle 2,3 --goaway-after-extra-ms 20 --answer-ms 0-5 --callers 64 --at-once --deadline-ms 7000"),
    # One late hand-back, then a working server whose connections live 1 s
    # (or as long as they like) and answer slowly.
    *[(f"one hand-back {late} s late, then connections living {age} answering in 1.5-3 s, {calls} at once",
       f"--one-off --goaway-after-ms {late * 1000} {how}--answer-ms 1500-3000 --prelude 4 --callers 256 --at-once "
       f"--bursts {bursts} --deadline-ms 7000 --max-streams 2048")
      for late, age, how, bursts, calls in ((1, "1 s", "--max-age-ms 1000 ", 2, "2 x 256"),
                                            (5, "1 s", "--max-age-ms 1000 ", 2, "2 x 256"),
                                            (1, "for good", "", 1, "256"))],
    ("one hand-back 2.5 s late, then 32 at once answered in 4 s",
     "--one-off --goaway-after-ms 2500 --answer-ms 4000 --prelude 4 --callers-after-ms 2600 --callers 32 --at-once "
     "--deadline-ms 7000"),
    # A pattern (connection 0 keeps 1 of 4, hands 3 back 1 s late), then a
    # working server that gets faster: it answers in 1.5-1.9 s for 2.5 s,
    # then in 20-80 ms; the callers start as the hand-back comes.
    *[(f"a pattern, then answers in 1.5-1.9 s for 2.5 s and 20-80 ms after, {callers} callers for 5 s",
       f"--keep 1 --goaway-after-ms 1000 --working-from 1 --answer-ms 1500-1900 --then-answer-ms 2500:20-80 "
       f"--prelude 4 --callers-after-ms 1100 --callers {callers} --seconds 5 --deadline-ms 2000")
      for callers in (64, 256)],
]
ROWS += BUDGET_ROWS

# The rows of liveness beside the resend budget (budget_table.py --rows
# liveness names these and some of the rows above): a name, the arguments
# of `run`, and the figures its table cell adds to the common ones. The
# restarts' server opens its connection window to 4 MiB: 1,024 requests of
# ~615 bytes would otherwise take ten round trips to arrive, once per
# connection, and over 100 ms no client could meet a 2 s deadline.
RESTARTS = ((0, 1500, 7000), (1, 500, 2000), (9, 500, 2000))  # last stream id, answer ms, deadline ms
LIVENESS_ROWS = [
    # A worker told to stop right after a burst came in: GOAWAY(LAST) once
    # the burst is in, then a healthy connection that keeps everything.
    *[(f"restart during a burst, GOAWAY({last}), answers in {answer / 1000:g} s, {deadline / 1000:g} s deadline, "
       f"{calls} at once, {2 * delay} ms round trip",
       f"--restart-after {calls}:{last} --answer-ms {answer}-{answer} --callers {calls} --at-once "
       f"--deadline-ms {deadline} --max-streams 2048 --window-kib 4096 --delay-ms {delay}", ("last_head_s",))
      for last, answer, deadline in RESTARTS for calls in (256, 1024) for delay in (0, 25, 50)],
    *[(f"restart during a burst, GOAWAY(9), answers in 0.5 s, 2 s deadline, {calls} at once, "
       "one call open elsewhere all along",
       f"--held-first --restart-after {calls}:9 --answer-ms 500-500 --callers {calls} --at-once --deadline-ms 2000 "
       "--max-streams 2048 --window-kib 4096", ("last_head_s",))
      for calls in (256, 1024)],
    # Keep-few servers with answers that take a round of the scheduler or more.
    *[(f"keep {keeps}, answers within 10-50 ms, {callers} at once",
       f"--keep-cycle {cycle} --answer-ms 10-50 --callers {callers} --at-once --deadline-ms 7000 --max-streams 2048",
       ("connections",))
      for keeps, cycle, callers in (("1-3 drawn per connection", "1-3", 256), ("1-3 drawn per connection", "1-3", 1024),
                                    ("1, every 16th connection 2", "1*15,2", 1024))],
    # Keep-k proxies with callers back to back, after one hand-back.
    ("keep 5 after one hand-back, answers within 5 ms, 64 callers back to back for 5 s, 50 ms round trip",
     "--first-keep 1 --keep 5 --answer-ms 0-5 --prelude 2 --callers 64 --seconds 5 --deadline-ms 2000 --delay-ms 25",
     ()),
    ("keep 2 after a hand-back 1 s late, answers within 5 ms, 16 callers back to back, 144 calls, "
     "50 ms round trip",
     "--first-keep 1:1000 --keep 2 --answer-ms 0-5 --prelude 4 --callers-after-ms 1000 --callers 16 --calls 140 "
     "--seconds 30 --deadline-ms 2000 --delay-ms 25", ()),
    # A liar: every stream claimed kept (GOAWAY(2^31-1)), then refused.
    ("claims every stream, then refuses it, 4096 at once",
     "--claim-then-refuse --callers 4096 --at-once --deadline-ms 2000 --max-streams 4096",
     ("budget_excess", "further_heads")),
    # Admission: connections that never acknowledge the client's SETTINGS.
    ("one connection unread, then never acknowledged, refusing for 2.5 s, then answering; "
     "8 rounds of 4 calls 1 s apart",
     "--unread-first --ack-ms never --refuse-for-ms 2500 --answer-ms 0-5 --callers 4 --at-once --bursts 8 "
     "--burst-every-ms 1000 --deadline-ms 1000", ("answered_by_round",)),
    ("never acknowledged, answers the first request and GOAWAY(0) at the second, 64 at once",
     "--keep 1 --goaway-zero --ack-ms never --answer-ms 0-0 --callers 64 --at-once --deadline-ms 7000",
     ("heads", "heads_max_call")),
    ("connections alternately unread and answering one before the acknowledgment, 64 at once",
     "--keep 1 --unread-between --ack-ms never --answer-ms 0-0 --callers 64 --at-once --deadline-ms 7000",
     ("heads", "heads_max_call")),
    # A hand-back beyond the reserve before a connection that keeps all.
    ("the first connection keeps 1 of 64, the next answers each in 1.2 s, 2 s deadline",
     "--one-off --answer-ms 1200-1200 --callers 64 --at-once --deadline-ms 2000", ()),
]
ROWS += [(name, arguments) for name, arguments, _ in LIVENESS_ROWS]

# Server shapes seen in the field (budget_table.py --rows shapes): a name,
# the arguments of `run`, and the figures its table cell adds; each adds
# the calls that failed unavailable before their deadline.
UNAVAILABLE = ("failed_early_unavailable",)
SHAPE_ROWS = [
    # A restart decided late: connection 0 keeps the burst's first call and
    # hands the rest back with GOAWAY(1) a while after that call's head
    # (the burst is in well before); later connections keep all (their
    # window opened to 4 MiB, as the restarts' above).
    *[(f"restart decided {late / 1000:g} s after a burst of {calls}, GOAWAY(1), answers in {answer / 1000:g} s, "
       f"{deadline / 1000:g} s deadline",
       f"--first-keep 1:{late} --keep-all --answer-ms {answer}-{answer} --callers {calls} --at-once "
       f"--deadline-ms {deadline} --max-streams 2048 --window-kib 4096", ("last_head_s", *UNAVAILABLE))
      for calls, late, answer, deadline in ((256, 1000, 1000, 3000), (1024, 500, 500, 1500), (256, 100, 1000, 2100),
                                            (256, 2000, 1000, 4000), (256, 5000, 1000, 7000))],
    # A reload: connection 0 reads the burst, keeps its first few, answers
    # them one a second and disowns the rest; the next connections
    # acknowledge SETTINGS and PINGs at once, then send GOAWAY(0) 50 ms after
    # their first request; later ones keep all and answer in 20-100 ms.
    *[(f"reload keeping {keep} of {calls}, answered one a second, then {turning} answering the probe and "
       f"GOAWAY(0) 50 ms after the first request{rtt}",
       f"--restart-after {calls}:{2 * keep - 1} --first-answer-every-ms 1000 --next-goaway-zero {count}:50 "
       f"--answer-ms 20-100 --callers {calls} --at-once --deadline-ms 7000 --max-streams 2048{delay}",
       ("failed", *UNAVAILABLE))
      for keep, count, turning, rtt, delay in ((3, 1, "one connection", "", ""), (6, 1, "one connection", "", ""),
                                               (3, 3, "three connections", "", ""),
                                               (3, 1, "one connection", ", 50 ms round trip", " --delay-ms 25"))
      for calls in (256, 512)],
    ("reload keeping 3 of 256 with GOAWAY(5) as the 4th request arrives, answered one a second, then one "
     "connection answering the probe and GOAWAY(0) 50 ms after the first request",
     "--first-keep 3 --keep-all --first-answer-every-ms 1000 --next-goaway-zero 1:50 --answer-ms 20-100 "
     "--callers 256 --at-once --deadline-ms 7000 --max-streams 2048", ("failed", *UNAVAILABLE)),
    # A hand-back 5 s late, then connections that live 1 s.
    ("16 held, 1 kept, 15 handed back 5 s late, then connections living 1 s answering in 0.2-1.5 s, 7 s deadline",
     "--first-keep 1:5000 --keep-all --max-age-ms 1000 --answer-ms 200-1500 --callers 16 --at-once "
     "--deadline-ms 7000", ("failed", *UNAVAILABLE)),
    # Two crashes: each connection holds one request 0.5 s, then a reset.
    ("two connections reset 0.5 s after their first request, then answers at once, 8 callers for 3 s",
     "--reset-first 2:500 --answer-ms 0-0 --callers 8 --seconds 3 --deadline-ms 2000",
     ("connections", *UNAVAILABLE)),
    # A healthy server with a low stream limit: the client's probes per call.
    ("8 streams per connection, answers in 100-300 ms, 64 callers for 5 s",
     "--keep-all --max-streams 8 --answer-ms 100-300 --callers 64 --seconds 5 --deadline-ms 2000",
     ("pings_per_answer", "settings_per_answer", *UNAVAILABLE)),
]
ROWS += [(name, arguments) for name, arguments, _ in SHAPE_ROWS]


PRELUDE_NUMBERS = 10_000_000  # the prelude's calls are numbered from here
HELD_NUMBER = 20_000_000  # the call --held-first keeps open
HELD_LEAD = 0.05  # seconds between the held call and the rest (and a round trip)
CANCEL_AFTER = 0.1  # seconds


async def prelude(call, args, bound, given_up, ports):
    """--prelude calls at once, the first --cancel of them cancelled
    CANCEL_AFTER seconds after they began (not logged): their log."""
    log = NumberedCallLog()
    tasks = [asyncio.ensure_future(logged_call(log, call, PRELUDE_NUMBERS + n, bound, given_up, ports))
             for n in range(args.cancel, args.prelude)]
    cancelled = [asyncio.ensure_future(call(PRELUDE_NUMBERS + n)) for n in range(args.cancel)]
    if cancelled:
        await asyncio.sleep(CANCEL_AFTER)
        for task in cancelled:
            task.cancel()
    await asyncio.gather(*tasks, *cancelled, return_exceptions=True)
    return log


def merged(first, then):
    log = NumberedCallLog()
    for part in (first, then):
        for number, call in zip(part.numbers, part):
            log.add(number, call.start, call.end, call.error)
    return log


async def one_each(call, callers, bound, given_up, ports, first=0):
    """`callers` calls at once, one each, numbered from `first`: their log."""
    log = NumberedCallLog()
    await asyncio.gather(*(logged_call(log, call, first + number, bound, given_up, ports)
                           for number in range(callers)))
    return log


async def callers(call, args, bound, given_up, ports):
    """The callers' calls (after the prelude): their log."""
    if not args.at_once:
        end = time.monotonic() + args.seconds
        return await drive(call, args.callers, lambda: end, bound, given_up, ports, args.calls)
    if args.burst_every_ms is None:
        log = NumberedCallLog()
        for burst in range(args.bursts):
            log = merged(log, await one_each(call, args.callers, bound, given_up, ports, burst * args.callers))
        return log

    async def burst(index):
        await asyncio.sleep(index * args.burst_every_ms / 1000)
        return await one_each(call, args.callers, bound, given_up, ports, index * args.callers)

    log = NumberedCallLog()
    for part in await asyncio.gather(*(burst(index) for index in range(args.bursts))):
        log = merged(log, part)
    return log


def peer_argv(args):
    argv = [sys.executable, str(HERE / "keep_few_peer.py"), "--keep", str(args.keep), "--answer-ms", args.answer_ms]
    if args.never:
        argv.append("--never")
    if args.lower_after_ms is not None:
        argv += ["--lower-after-ms", str(args.lower_after_ms)]
    if args.unread_between:
        argv.append("--unread-between")
    for flag in ("goaway_with_answer", "one_off", "keep_all", "unread_first", "held_first", "goaway_zero",
                 "claim_then_refuse"):
        if getattr(args, flag):
            argv.append("--" + flag.replace("_", "-"))
    for option in ("goaway_after_ms", "max_age_ms", "cancels", "ping_ack_ms", "ack_ms", "max_streams", "keep_cycle",
                   "goaway_after_extra_ms", "working_from", "then_answer_ms", "restart_after", "first_keep",
                   "refuse_for_ms", "window_kib", "first_answer_every_ms", "next_goaway_zero", "reset_first"):
        if getattr(args, option) is not None:
            argv += ["--" + option.replace("_", "-"), str(getattr(args, option))]
    return argv


def heads_figures(record, log):
    """The request heads per call (mean and max) and on one connection after
    the first."""
    heads = [record["heads"].get(event_id(number), 0) for number in log.numbers]
    return {"heads": sum(heads), "heads_per_call": sum(heads) / len(heads) if heads else 0.0,
            "heads_max_call": max(heads, default=0), "heads_max_connection": record.get("most_heads", 0)}


def record_figures(record, log, args):
    """The figures of the peer's record of arrivals (arrivals.py), its
    connections, the client's PINGs and empty SETTINGS per answered call,
    and with --bursts the calls answered in each round."""
    excess, further = budget_excess(record["arrivals"])
    since = last_head(record["arrivals"], log, event_id)
    answered = sum(1 for error in log.errors if error == 0)
    figures = {"failed_passed_over": passed_over(record["arrivals"], log, args.deadline_ms / 1000, event_id),
               "budget_excess": excess, "further_heads": further,
               "last_head_s": None if since is None else round(since, 3), "connections": record["connections"],
               **probe_figures(record["pings"], record["empty_settings"], answered)}
    if args.cancels is not None:
        figures["given_before_first_answer"] = record.get("read_before_answer", {}).get("1")
    if args.at_once and args.bursts > 1:
        rounds = [0] * args.bursts
        for i in range(len(log)):
            if log.errors[i] == 0 and log.numbers[i] < PRELUDE_NUMBERS:
                rounds[log.numbers[i] // args.callers] += 1
        figures["answered_by_round"] = rounds
    return figures


def heads_lines(record, log, figures, cancels=False):
    answered = sorted(log.ends[i] - log.starts[i] for i in range(len(log)) if log.errors[i] == 0)
    latency = (f"median {statistics.median(answered) * 1000:.0f} ms, 90th percentile "
               f"{answered[int(0.9 * (len(answered) - 1))] * 1000:.0f} ms, 99th "
               f"{answered[int(0.99 * (len(answered) - 1))] * 1000:.0f} ms" if answered else "none answered")
    lines = [f"request heads per call: {figures['heads_per_call']:.2f} (max {figures['heads_max_call']}), "
             f"{figures['heads']} in all; connections: {record['connections']}; most heads on a connection after "
             f"the first: {figures['heads_max_connection']}",
             f"failed unsent while a later call was answered: {figures['failed_unsent_later_answered']}",
             f"failed by their deadline, passed over by a later hand-back: {figures['failed_passed_over']}",
             f"further heads: {figures['further_heads']}; the most a window's exceeded 32 + 2 x calls kept: "
             f"{figures['budget_excess']}",
             f"the last head came {figures['last_head_s']} s after the first call began",
             f"the client's PINGs: {figures['pings']}, empty SETTINGS after its first: {figures['empty_settings']} "
             f"(per answered call: {per_answer(figures['pings_per_answer'])}, "
             f"{per_answer(figures['settings_per_answer'])})",
             f"answered calls' time: {latency}"]
    if cancels:
        lines.append(f"connection 1 read {figures['given_before_first_answer']} request(s) before its first answer")
    if "answered_by_round" in figures:
        lines.append(f"answered by round: {figures['answered_by_round']}")
    return lines


def run_mode(args):
    print(versions())
    what = " ".join(peer_argv(args)[2:])
    if args.delay_ms:
        what += f"; {2 * args.delay_ms:g} ms round trip"
    calls = "one call each, at once" if args.at_once else f"back to back for {args.seconds:g} s"
    if args.at_once and args.bursts > 1:
        calls += f", {args.bursts} times"
    print(f"keep-few: {what}; {args.callers} callers, {calls}, deadline {args.deadline_ms} ms")
    bound = args.deadline_ms / 1000 + args.grace
    given_up = given_up_text(args)
    clients = {"ours": ("revizer client", lambda port: our_client(f"http://127.0.0.1:{port}")),
               "grpc.aio": ("grpc.aio", lambda port: grpc_aio_client(port, args.deadline_ms / 1000))}
    harness_faults = 0
    with tempfile.TemporaryDirectory(prefix="keep-few-") as directory:
        prepare_environment(args.deadline_ms, directory)
        for key in args.clients.split(","):
            name, make_client = clients[key]
            with ServerProcess(peer_argv(args), start_new_session=True) as peer:

                with contextlib.ExitStack() as relays:
                    port = peer.port
                    if args.delay_ms:
                        relay = relays.enter_context(ServerProcess(
                            [sys.executable, str(HERE / "delay_relay.py"), "--upstream-port", str(peer.port),
                             "--delay-ms", str(args.delay_ms)]))
                        port = relay.port

                    async def load():
                        async with make_client(port) as call:
                            held = None
                            if args.held_first:
                                held = asyncio.ensure_future(asyncio.wait_for(call(HELD_NUMBER), bound))
                                await asyncio.sleep(HELD_LEAD + 2 * args.delay_ms / 1000)
                            first = asyncio.ensure_future(prelude(call, args, bound, given_up, [port]))
                            if args.callers_after_ms is None:
                                await first
                            else:
                                await asyncio.sleep(args.callers_after_ms / 1000)
                            log = merged(await first, await callers(call, args, bound, given_up, [port]))
                            if held is not None:
                                await asyncio.gather(held, return_exceptions=True)
                            return log

                    log = asyncio.run(load())
                peer.close_stdin()
                line = peer.read_line(timeout=RECORD_BOUND)
            if line is None:
                raise HarnessError("the peer printed no record")
            record = json.loads(line)
            processed = {event_id: count for event_id, count in record["processed"].items()}
            harness_faults += report(name, log, args.deadline_ms / 1000, processed)
            figures = {**call_figures(log, args.deadline_ms / 1000, processed,
                                      lambda number: record["heads"].get(event_id(number), 0) > 0),
                       **heads_figures(record, log), **record_figures(record, log, args)}
            for text in heads_lines(record, log, figures, args.cancels is not None):
                print("  " + text)
            if args.figures:
                append_figures(args.figures, key, figures)
    return harness_faults


def run_all(args):
    """Each row's run of each client in a child of its own, bounded: grpc.aio
    has hung on the way out of a run (in its own poller) against these
    servers."""
    worst = 0
    for row, arguments in ROWS:
        for run in range(args.runs):
            for client in args.clients.split(","):
                print(f"== {row}: run {run + 1} of {args.runs}: keep_few.py run {arguments} --clients {client}",
                      flush=True)
                worst = max(worst, run_child([sys.executable, str(pathlib.Path(__file__).resolve()), "run",
                                              *arguments.split(), "--clients", client], CHILD_BOUND))
    return worst


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="mode", required=True)
    p = sub.add_parser("run", help="one server shape")
    p.add_argument("--keep", type=int, default=1, help="calls kept per connection")
    p.add_argument("--answer-ms", default="200-1500", help="LO-HI: each kept call's answer delay, drawn")
    p.add_argument("--never", action="store_true", help="kept calls are never answered")
    p.add_argument("--lower-after-ms", type=float, help="two GOAWAYs, this far apart")
    p.add_argument("--unread-between", action="store_true", help="every other connection turns calls away unread")
    p.add_argument("--goaway-after-ms", type=float, help="the GOAWAY this long after the keep-th request")
    p.add_argument("--goaway-with-answer", action="store_true", help="the GOAWAY with the last kept answer")
    p.add_argument("--one-off", action="store_true", help="connection 0 keeps 1 of 2, later ones keep all")
    p.add_argument("--keep-all", action="store_true", help="every connection keeps all it is given")
    p.add_argument("--unread-first", action="store_true", help="connection 0 turns calls away unread")
    p.add_argument("--max-age-ms", type=float, help="connections that keep all go away this long after")
    p.add_argument("--cancels", help="N:LAST: connection 0 holds all until N resets, then GOAWAY(LAST)")
    p.add_argument("--ping-ack-ms", help="the server's answers to PINGs this late (never: none)")
    p.add_argument("--ack-ms", help="the server's acknowledgment of our SETTINGS this late (never: none)")
    p.add_argument("--max-streams", type=int, help="the server's limit of concurrent streams")
    p.add_argument("--keep-cycle", help="N, LO-HI or N*K, ...: each connection's keep in turn, instead of --keep")
    p.add_argument("--goaway-after-extra-ms", type=float, help="the GOAWAY this long after the first extra request")
    p.add_argument("--working-from", type=int, help="connections from this index on keep all")
    p.add_argument("--then-answer-ms", help="MS:LO-HI: answers from MS ms after the first working request")
    p.add_argument("--restart-after",
                   help="N:LAST[:MS]: connection 0 sends GOAWAY(LAST) once N requests came (MS ms later)")
    p.add_argument("--held-first", action="store_true", help="one call first, kept open unanswered elsewhere")
    p.add_argument("--first-keep", help="N[:MS]: connection 0 keeps N, hands the rest back (MS ms later)")
    p.add_argument("--goaway-zero", action="store_true", help="the GOAWAY that turns requests away names 0")
    p.add_argument("--claim-then-refuse", action="store_true", help="GOAWAY(2^31-1), then every stream refused")
    p.add_argument("--refuse-for-ms", type=float, help="connections keeping all refuse until this long in")
    p.add_argument("--window-kib", type=int, help="the server's connection window, in KiB")
    p.add_argument("--first-answer-every-ms", type=float, help="connection 0 answers what it kept one every MS ms")
    p.add_argument("--next-goaway-zero", help="N:MS: connections 1 to N send GOAWAY(0) MS ms after their first request")
    p.add_argument("--reset-first", help="N:MS: connections 0 to N-1 reset MS ms after their first request")
    p.add_argument("--prelude", type=int, default=0, help="calls made at once before the callers")
    p.add_argument("--cancel", type=int, default=0, help="of the prelude's calls, cancelled 100 ms in")
    p.add_argument("--callers-after-ms", type=float, help="the callers start this long after the prelude began")
    p.add_argument("--delay-ms", type=float, default=0, help="one-way delay of a relay in front of the server")
    p.add_argument("--callers", type=int, default=8)
    p.add_argument("--seconds", type=float, default=5, help="how long the callers call back to back")
    p.add_argument("--at-once", action="store_true", help="one call each, all at once")
    p.add_argument("--bursts", type=int, default=1, help="with --at-once: rounds of calls, one after the other")
    p.add_argument("--burst-every-ms", type=float, help="with --bursts: each round this long after the last began")
    p.add_argument("--calls", type=int, help="without --at-once: the callers stop once this many calls began")
    p.add_argument("--deadline-ms", type=int, default=2000)
    p.add_argument("--grace", type=float, default=5, help="seconds past the deadline a call is given up here")
    p.add_argument("--clients", default="ours,grpc.aio", help="ours, grpc.aio or both")
    p.add_argument("--figures", help="a file each client's figures are appended to, as a JSON line")
    p = sub.add_parser("all", help="every row of the table")
    p.add_argument("--runs", type=int, default=1)
    p.add_argument("--clients", default="ours,grpc.aio", help="ours, grpc.aio or both")
    args = parser.parse_args()
    try:
        return run_all(args) if args.mode == "all" else (1 if run_mode(args) else 0)
    except HarnessError as error:
        print(f"HARNESS: {error}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
