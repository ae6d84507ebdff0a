"""Reconnects and resends against servers that end connections without
answering (not a test: run by hand, against any build through PYTHONPATH).
Each mode runs callers back to back with this client and then with
grpc.aio, each against a fresh h2_peer.py server on 127.0.0.1, and prints
real_peers.py's report (calls ok, failed by error, failed at once, bursts,
late calls, calls processed but reported failed) and, from the peer's own
record (traced_peer.py), lines that stay the same from run to run but for
the figures:

    connections accepted (those that answered), in the first 5 s, in any
        5 s, and the most accepted one after another with no answer between
    connections by second
    sends per call (arrivals of its event id at the peer): the mean over
        the calls that reached the peer, the max, the calls sent more than
        twice, and those sent more than 2 plus the connections that
        answered among those it arrived on
    calls that failed without reaching the peer (at once: within 10 ms),
        and those of them that failed while a connection that had answered
        before the call began still took streams when it ended

    PYTHONPATH=<build>/python_pkg .venv/bin/python bench/python/reconnect_peers.py MODE
        [--callers N[,N...]] [--seconds S] [--deadline-ms MS] [--grace S]

The modes (their default callers and seconds; the deadline is 2000 ms):

    take-hold-reset (8 callers, 3 s)
        Connections 1 and 2 each take one request (a GOAWAY whose last
        stream id covers it), hold it 0.5 s, then reset the TCP connection;
        connection 3 on answers everything. Also: the taken requests, and
        the calls both bad connections left unprocessed.
    take-then-reset [--settings-delay-ms 20] [--hold-ms 10] (2, 8 and 16 callers, 5 s)
        Every connection sends its SETTINGS --settings-delay-ms after the
        client's preface, takes its first request by a GOAWAY, and resets
        the TCP connection --hold-ms later. (Whether a client storms here
        can depend on these two: the defaults brought out the storm of
        83c6386 on every run, 5 ms of delay in about half of them.)
    keep-then-refuse (8 callers, 4 s)
        Every connection: GOAWAY with the first stream as the last stream
        id, then REFUSED_STREAM on that stream.
    keep-never-answer (8 callers, 4 s)
        Every connection: GOAWAY keeping its first stream, never answered.
    bad-head (1 caller, 5 s)
        Every answer is a HEADERS frame whose header block cannot be decoded.
    two-draining-of-three [--crossing] (8 callers, 4 s)
        Connections 1, 4, 7, ... answer 20 calls and drain (GOAWAY with the
        last answered stream, closed once it is done); the two between send
        GOAWAY(0) right after their SETTINGS, or with --crossing as their
        first request comes.
    goaway-at-once, close-at-once, garbage-frame (1 caller, 10 s)
        Every connection sends GOAWAY(0) after its SETTINGS (and leaves the
        connection open), or once the handshake is done (the client's
        SETTINGS read and acknowledged) closes, or sends a DATA frame on
        stream 0.

    ... reconnect_peers.py all [--runs 1] [--with-real-peers]
        Every mode above with its defaults, two-draining-of-three with
        --crossing too, take-then-reset with 5 ms of SETTINGS delay and at
        16 callers for 10 s too, the two modes of repro_refused_streams.py that meet
        the same rules (refuse-all: requests per call; drain: a server that
        drains after every answer), and real_peers.py's nginx-reload with
        worker_shutdown_timeout 200ms, a 300 ms answer and reloads every
        0.3 s; --with-real-peers adds real_peers.py's other runs (nginx
        reloads at keepalive_requests 1, 10 and 1000, the tunnel to nginx
        over TLS, the rolling drain, the slow spells). Each is a child
        process of the same interpreter and environment, its command shown
        before its output; every run --runs times. (grpc.aio 1.85 aborts
        the process in goaway-at-once, on a check of its memory quota,
        after a few calls have met their deadline on the connection that
        sent the GOAWAY and stayed open: that run has no grpc.aio figures.)

It exits non-zero only when the harness fails (see real_peers.py).
"""

import argparse
import pathlib
import signal
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from real_peers import against_each_client, given_up_text  # noqa: E402 - real_peers sets the path up
from real_peers_load import event_id, report  # noqa: E402
from real_peers_processes import HarnessError, versions  # noqa: E402
from reconnect_figures import print_trace  # noqa: E402
import reconnect_peer_scripts as scripts  # noqa: E402
from traced_peer import TracingPeer  # noqa: E402

# mode: (script, default callers, default seconds, what the server does)
MODES = {
    "take-hold-reset": (scripts.TakeHoldReset, "8", 3,
                        "connections 1 and 2 each take one request (GOAWAY covering it), hold it 0.5 s, then reset; "
                        "connection 3 on answers everything"),
    "take-then-reset": (scripts.TakeThenResetLateSettings, "2,8,16", 5,
                        "every connection: SETTINGS {settings_delay_ms:g} ms after the preface, GOAWAY covering its "
                        "first request, a TCP reset {hold_ms:g} ms later"),
    "keep-then-refuse": (scripts.KeepThenRefuse, "8", 4,
                         "every connection: GOAWAY with the first stream as the last, then REFUSED_STREAM on it"),
    "keep-never-answer": (scripts.KeepNeverAnswer, "8", 4,
                          "every connection: GOAWAY keeping its first stream, never answered"),
    "bad-head": (scripts.BadHead, "1", 5, "every answer a HEADERS frame with an undecodable header block"),
    "two-draining-of-three": (scripts.TwoDrainingOfThree, "8", 4,
                              "connections 1, 4, 7, ... answer 20 calls and drain; the two between send GOAWAY(0) "
                              "right after SETTINGS"),
    "goaway-at-once": (scripts.GoawayAtOnce, "1", 10, "every connection: GOAWAY(0) after SETTINGS"),
    "close-at-once": (scripts.CloseAtOnce, "1", 10, "every connection: closed 10 ms after SETTINGS"),
    "garbage-frame": (scripts.GarbageFrame, "1", 10, "every connection: a DATA frame on stream 0 after SETTINGS"),
}
CROSSING = (scripts.TwoDrainingOfThreeCrossing,
            "connections 1, 4, 7, ... answer 20 calls and drain; the two between send GOAWAY(0) as their first "
            "request comes")
BAD_CONNECTIONS = (0, 1)  # take-hold-reset's


def bad_connections_line(peer, log):
    """take-hold-reset: what became of the calls the two bad connections
    took, of those both left unprocessed, and of the other failed calls."""
    failed = {log.numbers[i] for i in range(len(log)) if log.errors[i] != 0}
    taken = {number for number in log.numbers if event_id(number) in peer.taken}
    left = {number for number in log.numbers
            if set(BAD_CONNECTIONS) <= set(peer.arrivals.get(event_id(number), ())) and number not in taken}
    return (f"taken by the bad connections: {len(taken)} (failed: {len(taken & failed)}); left unprocessed by both: "
            f"{len(left)} (failed: {len(left & failed)}); other calls failed: {len(failed - taken - left)}")


def run_mode(args):
    script, _, _, what = MODES[args.mode]
    if args.mode == "two-draining-of-three" and args.crossing:
        script, what = CROSSING
    if args.mode == "take-then-reset":
        script.settings_delay, script.hold = args.settings_delay_ms / 1000, args.hold_ms / 1000
        what = what.format(**vars(args))
    print(versions())
    harness_faults = 0
    for callers in args.callers:
        print(f"{args.mode}: {what}; {callers} callers back to back for {args.seconds:g} s, "
              f"deadline {args.deadline_ms} ms")

        def until_of(peer):
            end = time.monotonic() + args.seconds
            return lambda: end

        one = argparse.Namespace(**{**vars(args), "callers": callers})
        runs = against_each_client(script, args.deadline_ms, one, args.deadline_ms / 1000 + args.grace,
                                   given_up_text(args), until_of, TracingPeer)
        for name, peer, log, started in runs:
            harness_faults += report(name, log, args.deadline_ms / 1000, peer.processed)
            print_trace(peer, log, started, args.seconds)
            if args.mode == "take-hold-reset":
                print("  " + bad_connections_line(peer, log))
    return harness_faults


# --- all -----------------------------------------------------------------------

RUN_BOUND = 900  # seconds any one run may take
STOP_BOUND = 30  # seconds for a run to stop once told to
NGINX_SLOW_RELOADS = ["nginx-reload", "--worker-shutdown-timeout", "200ms", "--answer-ms", "300",
                      "--reload-every", "0.3"]
REAL_PEERS = [["nginx-reload", "--keepalive-requests", str(n)] for n in (1, 10, 1000)] + \
             [["tunnel-tls"], ["rolling-drain"], ["slow-spell"]]


def all_runs(with_real_peers):
    """(script, arguments) of every run of `all`."""
    ours = [["take-hold-reset"], ["take-then-reset"], ["take-then-reset", "--settings-delay-ms", "5"],
            ["take-then-reset", "--callers", "16", "--seconds", "10"],
            ["keep-then-refuse"], ["keep-never-answer"], ["bad-head"], ["two-draining-of-three"],
            ["two-draining-of-three", "--crossing"], ["goaway-at-once"], ["close-at-once"], ["garbage-frame"]]
    runs = [("reconnect_peers.py", arguments) for arguments in ours]
    runs += [("repro_refused_streams.py", ["refuse-all"]), ("repro_refused_streams.py", ["drain"]),
             ("real_peers.py", NGINX_SLOW_RELOADS)]
    if with_real_peers:
        runs += [("real_peers.py", arguments) for arguments in REAL_PEERS]
    return runs


def run_child(command, bound=RUN_BOUND):
    """Runs `command` for `bound` seconds at most; its exit status. A run
    that overstays, or that a Ctrl-C interrupts, gets SIGINT, so that it
    stops its peers on the way out."""
    child = subprocess.Popen(command)
    try:
        status = child.wait(bound)
        if status < 0:
            # grpc.aio aborts the process on some of these servers: the
            # figures printed before it stand.
            print(f"HARNESS: the run ended by {signal.Signals(-status).name}", flush=True)
            return 2
        return status
    except subprocess.TimeoutExpired:
        print(f"HARNESS: no end within {bound} s", flush=True)
        child.send_signal(signal.SIGINT)
        return 2
    finally:
        try:
            child.wait(STOP_BOUND)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait(STOP_BOUND)


def run_all(args):
    worst = 0
    for script, arguments in all_runs(args.with_real_peers):
        for run in range(args.runs):
            print(f"== run {run + 1} of {args.runs}: {script} {' '.join(arguments)}", flush=True)
            worst = max(worst, run_child([sys.executable, str(HERE / script), *arguments]))
    return worst


# --- command line -------------------------------------------------------------


def callers_list(text):
    return [int(part) for part in text.split(",")]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="mode", required=True)
    for name, (_, callers, seconds, what) in MODES.items():
        p = sub.add_parser(name, help=what)
        p.add_argument("--callers", type=callers_list, default=callers_list(callers),
                       help="callers back to back; several numbers (2,8,16): one run for each")
        p.add_argument("--seconds", type=float, default=seconds, help="how long the calls go on")
        p.add_argument("--deadline-ms", type=int, default=2000, help="each call's deadline")
        p.add_argument("--grace", type=float, default=5, help="seconds past the deadline a call is given up here")
        if name == "two-draining-of-three":
            p.add_argument("--crossing", action="store_true", help="GOAWAY(0) as the first request comes")
        if name == "take-then-reset":
            p.add_argument("--settings-delay-ms", type=float, default=20, help="the server's SETTINGS come this late")
            p.add_argument("--hold-ms", type=float, default=10, help="from the GOAWAY to the reset")
    p = sub.add_parser("all", help="every mode, and the related runs of repro_refused_streams.py and real_peers.py")
    p.add_argument("--runs", type=int, default=1, help="runs of each")
    p.add_argument("--with-real-peers", action="store_true", help="real_peers.py's other runs too")
    args = parser.parse_args()
    try:
        return run_all(args) if args.mode == "all" else (1 if run_mode(args) else 0)
    except HarnessError as error:
        print(f"HARNESS: {error}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
