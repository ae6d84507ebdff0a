"""Servers that work but go away slowly, side by side with grpc.aio (not a
test: run by hand, against any build through PYTHONPATH). Each mode runs
this client and then grpc.aio, each against a fresh peer on 127.0.0.1, and
prints lines that stay the same from run to run but for the figures, so
that two builds' outputs can be set side by side. The h2_peer.py servers'
modes print real_peers.py's report (calls ok, failed by error text, failed
at once, bursts, late calls, and from the peer's own record the calls
processed more than once or processed but reported failed) and
reconnect_peers.py's connection and send figures. It exits non-zero only
when the harness fails (see real_peers.py).

    PYTHONPATH=<build>/python_pkg .venv/bin/python bench/python/slow_drains.py MODE [options]

Every mode takes --deadline-ms (each call's deadline) and --grace (seconds
past the deadline a call is given up here, counted as failed). The modes,
with their defaults:

    goaway-never-answer [--callers 5] [--stagger-ms 150] [--seconds 0] [--deadline-ms 3000]
        Every connection sends GOAWAY(2^31-1) as its first request arrives
        and never answers; the connection stays open. Callers started
        --stagger-ms apart make one call each (--seconds S: calls back to
        back for S seconds). The callers run in a spawned child process, the
        peer in this one: also the child's CPU time (user + system) over the
        run (the connect, the calls, the close), in seconds and as a share
        of one core, the CPU of the same child over an idle run as long (its
        baseline), and the CPU in each second of the run (calls that fail at
        once, made back to back, busy the callers whatever the client).
    kept-silent-then-reset [--callers 5] [--stagger-ms 150] [--seconds 5] [--deadline-ms 3000]
        Connection 1 keeps its first call (a GOAWAY naming its stream) and
        stays silent and open for good; every later connection is reset
        (TCP RST) as it is accepted, before the server's SETTINGS. Callers
        started --stagger-ms apart make calls back to back for --seconds;
        the client's CPU as in goaway-never-answer.
    max-connection-age [--callers 8] [--stagger-ms 100] [--seconds 6] [--deadline-ms 2000]
                       [--age-ms 100] [--age-grace-ms 0] [--answer-ms 1500]
        A grpc.aio server (recording_backend.py, a child
        process) with grpc.max_connection_age_ms --age-ms (and
        grpc.max_connection_age_grace_ms --age-grace-ms; 0: grpcio's default,
        no limit), whose handler answers --answer-ms after the request came.
        Callers started --stagger-ms apart make calls back to back, so that
        their calls straddle the short-lived connections as callers out of
        step do (with 0 they keep in step: each round of calls goes out on
        one connection, which ages while it waits for their answers). The
        report: calls ok and failed by text, and of the failed ones those
        the server processed.
    goaway-before-answers [--callers 32] [--seconds 6] [--deadline-ms 2000] [--keep 6] [--answer-ms 1200]
        Every connection sends GOAWAY naming its --keep-th request's stream
        as that request arrives, and answers the requests it kept --answer-ms
        after each arrived; requests above the last stream id are never
        processed. It closes once the kept streams are done. Callers back
        to back.
    lowering-goaways [--callers 32] [--seconds 6] [--deadline-ms 2000] [--keep 3]
                     [--lower-after-ms 100] [--answer-ms 800]
        Every connection sends GOAWAY(2^31-1) as its --keep-th request
        arrives, then --lower-after-ms later a second GOAWAY lowering the last
        stream id to that request's (the highest it took): requests that came
        after it are never processed. The kept ones are answered --answer-ms
        after they arrived; the connection closes once they are done.
        Callers back to back.
    connect-latency [--runs 30] [--delay-ms 10] [--server cpp|grpcio] [--deadline-ms 5000]
        A TCP relay (delay_relay.py) holding each direction --delay-ms in
        front of the gRPC C++ test server (revizer_test_server --direct of
        this tree's build/release; --server grpcio: grpcio_server.py). Over
        --runs fresh clients each: the time to connect (this client's
        blocking constructor, and `await RevizerClient.connect(...)`;
        grpc.aio's channel_ready()) and to connect and have a first answer,
        median and 90th percentile, and the ratio of the medians, ours to
        grpc.aio's.
    never-ack all [--callers 8] [--seconds 5] [--deadline-ms 2000]
        An h2_peer.py server that never acknowledges the client's SETTINGS
        and answers every call. One client: how long its connect took
        (`await RevizerClient.connect(...)`; grpc.aio: channel_ready()), then
        callers back to back for --seconds with the report.
    never-ack later [--callers 8] [--seconds 10] [--deadline-ms 2000]
        Connection 1 acknowledges, answers one call and goes away (GOAWAY
        naming that call's stream, closed once it is answered); every later
        connection never acknowledges but answers every call. Callers back
        to back: the report and the connections.
    late-ack [--runs 3] [--ack-delay-ms 1000] [--deadline-ms 5000]
        An h2_peer.py server that acknowledges the client's SETTINGS
        --ack-delay-ms late: connect-latency's figures for fresh clients.

    ... slow_drains.py all [--runs 1]
        Every mode above with its defaults, each a child process of the
        same interpreter and environment, its command shown before its
        output; every run --runs times.
"""

import argparse
import asyncio
import contextlib
import pathlib
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE))

from real_peers import against_each_client, given_up_text  # noqa: E402 - real_peers sets the path up
from real_peers_load import drive, error_text, prepare_environment, report  # noqa: E402
from real_peers_processes import HarnessError, RecordingBackend, versions  # noqa: E402
from reconnect_figures import print_trace  # noqa: E402
from reconnect_peers import run_child  # noqa: E402
from peer_process import ServerProcess  # noqa: E402
import connect_timing  # noqa: E402
import slow_drain_scripts as scripts  # noqa: E402
from spawned_callers import Plan, callers_here, run_spawned  # noqa: E402
from traced_peer import TracingPeer  # noqa: E402

CLIENTS = ("revizer client", "grpc.aio")
CPP_SERVER = ROOT / "build" / "release" / "tests" / "peers" / "revizer_test_server"
GRPCIO_SERVER = ROOT / "tests" / "peers" / "grpcio_server.py"
CHILD_SLACK = 60  # seconds the callers' child may take beyond its calls' bounds (start-up, the idle run)
CONNECT_BOUND = 30  # seconds a connect is awaited here (the client's own bound is 20 s)


def calls_text(args):
    stagger = getattr(args, "stagger_ms", 0)
    callers = f"{args.callers} callers" + (f" started {stagger:g} ms apart" if stagger else "")
    calls = f"calls back to back for {args.seconds:g} s" if args.seconds else "one call each"
    return f"{callers}, {calls}, deadline {args.deadline_ms} ms"


def until_seconds(seconds):
    def until_of(peer):
        end = time.monotonic() + seconds
        return lambda: end

    return until_of


# --- the callers in a child of their own, with the client's CPU -------------


def cpu_line(outcome):
    share = 100 * outcome.cpu / outcome.wall if outcome.wall else 0.0
    return (f"client CPU over the run: {outcome.cpu:.2f} s (user {outcome.user:.2f}, system {outcome.system:.2f}) "
            f"in {outcome.wall:.2f} s, {share:.0f} % of one core; idle run as long: {outcome.idle:.2f} s")


def spawned_mode(args, script, what):
    """goaway-never-answer, kept-silent-then-reset: the peer here, the
    callers of each client in a spawned child."""
    print(versions())
    print(f"{args.title}: {what}; {calls_text(args)}")
    bound = args.deadline_ms / 1000 + args.grace
    seconds = args.seconds or None
    harness_faults = 0
    with tempfile.TemporaryDirectory(prefix="slow-drains-") as directory:
        prepare_environment(args.deadline_ms, directory)
        for name in CLIENTS:
            with scripts.ResettingPeer(script) as peer:
                plan = Plan(name, peer.port, args.deadline_ms, args.callers, args.stagger_ms / 1000, seconds, bound,
                            given_up_text(args))
                outcome = run_spawned(plan, args.callers * plan.stagger + (seconds or 0) + 2 * bound + CHILD_SLACK)
            harness_faults += report(name, outcome.log, args.deadline_ms / 1000, peer.processed)
            print_trace(peer, outcome.log, outcome.started, outcome.wall)
            print("  " + cpu_line(outcome))
            print("  client CPU by second (s): " + " ".join(f"{cpu:.2f}" for cpu in outcome.by_second))
    return harness_faults


def goaway_never_answer(args):
    return spawned_mode(args, scripts.GoawayNeverAnswer,
                        "every connection sends GOAWAY(2^31-1) as its first request arrives, never answers and "
                        "stays open")


def kept_silent_then_reset(args):
    return spawned_mode(args, scripts.KeptSilentThenReset,
                        "connection 1 keeps its first call and stays silent and open; every later connection is "
                        "reset as it is accepted")


# --- the h2_peer.py servers, callers in this process ------------------------


def traced_mode(args, script, what):
    print(versions())
    print(f"{args.title}: {what}; {calls_text(args)}")
    harness_faults = 0
    for name, peer, log, started in against_each_client(script, args.deadline_ms, args,
                                                        args.deadline_ms / 1000 + args.grace, given_up_text(args),
                                                        until_seconds(args.seconds), TracingPeer):
        harness_faults += report(name, log, args.deadline_ms / 1000, peer.processed)
        print_trace(peer, log, started, args.seconds)
    return harness_faults


def goaway_before_answers(args):
    scripts.GoawayBeforeAnswers.keep = args.keep
    scripts.GoawayBeforeAnswers.answer_seconds = args.answer_ms / 1000
    return traced_mode(args, scripts.GoawayBeforeAnswers,
                       f"every connection sends GOAWAY naming its request {args.keep} as it arrives and answers "
                       f"the {args.keep} it kept {args.answer_ms} ms after each arrived")


def lowering_goaways(args):
    script = scripts.LoweringGoaways
    script.keep, script.answer_seconds, script.lower_after = args.keep, args.answer_ms / 1000, \
        args.lower_after_ms / 1000
    return traced_mode(args, script,
                       f"every connection sends GOAWAY(2^31-1) at its request {args.keep}, {args.lower_after_ms} ms "
                       f"later a GOAWAY lowering the last stream id to that request's, and answers the kept "
                       f"{args.answer_ms} ms after each arrived")


def never_ack_later(args):
    return traced_mode(args, scripts.AcknowledgedOnlyFirst,
                       "connection 1 acknowledges the client's SETTINGS, answers one call and goes away; every "
                       "later connection never acknowledges and answers every call")


def never_ack_all(args):
    """One client against a server that never acknowledges: its connect,
    then the calls."""
    print(versions())
    print(f"{args.title}: no connection acknowledges the client's SETTINGS, every call is answered; "
          f"{calls_text(args)}")
    bound = args.deadline_ms / 1000 + args.grace
    ways = (("revizer client", connect_timing.CONNECT), ("grpc.aio", connect_timing.GRPC_AIO))
    harness_faults = 0
    with tempfile.TemporaryDirectory(prefix="slow-drains-") as directory:
        prepare_environment(args.deadline_ms, directory)
        for name, way in ways:
            with TracingPeer(scripts.NeverAcknowledges) as peer:
                harness_faults += asyncio.run(connect_then_call(args, name, way, peer, bound))
    return harness_faults


async def connect_then_call(args, name, way, peer, bound):
    start = time.monotonic()
    async with contextlib.AsyncExitStack() as stack:
        try:
            seconds, call = await stack.enter_async_context(
                connect_timing.connected(way, peer.port, args.deadline_ms / 1000, CONNECT_BOUND))
        except Exception as failure:  # noqa: BLE001 - a failed connect is the figure
            print(f"{name}: connect failed after {time.monotonic() - start:.1f} s ({way}): "
                  f"{error_text(failure, [peer.port])}")
            print(f"  connections accepted: {peer.connection_count()}")
            return 0
        print(f"{name}: connected in {seconds * 1000:.1f} ms ({way})")
        started = time.monotonic()
        end = started + args.seconds
        log = await drive(call, args.callers, lambda: end, bound, given_up_text(args), [peer.port])
    faults = report("  calls", log, args.deadline_ms / 1000, peer.processed, indent="    ")
    print_trace(peer, log, started, args.seconds, indent="    ")
    return faults


# --- max-connection-age: a grpc.aio server that ages its connections --------


def max_connection_age(args):
    options = [("grpc.max_connection_age_ms", args.age_ms)]
    if args.age_grace_ms:
        options.append(("grpc.max_connection_age_grace_ms", args.age_grace_ms))
    print(versions())
    grace = f"grace {args.age_grace_ms} ms" if args.age_grace_ms else "no grace limit"
    print(f"max-connection-age: a grpc.aio server with max_connection_age {args.age_ms} ms ({grace}), answers "
          f"{args.answer_ms} ms after each request; {calls_text(args)}")
    bound = args.deadline_ms / 1000 + args.grace
    harness_faults = 0
    with tempfile.TemporaryDirectory(prefix="slow-drains-") as directory:
        prepare_environment(args.deadline_ms, directory)
        for name in CLIENTS:
            backend = RecordingBackend(args.answer_ms, options)
            try:
                plan = Plan(name, backend.port, args.deadline_ms, args.callers, args.stagger_ms / 1000, args.seconds,
                            bound, given_up_text(args))
                log = asyncio.run(callers_here(plan))
                processed = backend.finish()
            finally:
                backend.stop()
            harness_faults += report(name, log, args.deadline_ms / 1000, processed)
    return harness_faults


# --- connect times -------------------------------------------------------------


@contextlib.contextmanager
def delayed_server(args):
    """The test server behind the delaying relay; yields the relay's port."""
    if args.server == "cpp":
        if not CPP_SERVER.exists():
            raise HarnessError(f"{CPP_SERVER} is missing: build the tree (scripts/test builds build/release)")
        argv = [str(CPP_SERVER), "--direct"]
    else:
        argv = [sys.executable, str(GRPCIO_SERVER), "--direct"]
    with ServerProcess(argv, start_new_session=True) as server, \
            ServerProcess([sys.executable, str(HERE / "delay_relay.py"), "--upstream-port", str(server.port),
                           "--delay-ms", str(args.delay_ms)], start_new_session=True) as relay:
        yield relay.port


@contextlib.contextmanager
def late_ack_peer(args):
    scripts.LateAcknowledgment.settings_ack_delay = args.ack_delay_ms / 1000
    with TracingPeer(scripts.LateAcknowledgment) as peer:
        yield peer.port


def connect_mode(args, peer_of, what):
    """Fresh clients, each way against a fresh peer from `peer_of(args)`."""
    print(versions())
    print(f"{args.title}: {what}; {args.runs} fresh clients each way, deadline {args.deadline_ms} ms")
    figures = {}
    with tempfile.TemporaryDirectory(prefix="slow-drains-") as directory:
        prepare_environment(args.deadline_ms, directory)
        for way in (*connect_timing.OURS, connect_timing.GRPC_AIO):
            samples = figures[way] = connect_timing.Samples()
            with peer_of(args) as port:
                for _ in range(args.runs):
                    asyncio.run(connect_timing.sample(way, port, args.deadline_ms / 1000, CONNECT_BOUND, samples))
            print("\n".join(connect_timing.samples_lines(way, samples, args.runs)))
    for way in connect_timing.OURS:
        print(connect_timing.ratio_line(way, figures[way], figures[connect_timing.GRPC_AIO]))
    return 0


def connect_latency(args):
    server = "the gRPC C++ test server" if args.server == "cpp" else "the grpcio test server"
    return connect_mode(args, delayed_server,
                        f"{server} behind a relay holding each direction {args.delay_ms:g} ms")


def late_ack(args):
    return connect_mode(args, late_ack_peer,
                        f"an h2_peer.py server acknowledging the client's SETTINGS {args.ack_delay_ms} ms late")


# --- all ---------------------------------------------------------------------------

ALL = [["goaway-never-answer"], ["kept-silent-then-reset"], ["max-connection-age"], ["goaway-before-answers"],
       ["lowering-goaways"], ["connect-latency"], ["never-ack", "all"], ["never-ack", "later"], ["late-ack"]]


def run_all(args):
    worst = 0
    for arguments in ALL:
        for run in range(args.runs):
            print(f"== run {run + 1} of {args.runs}: slow_drains.py {' '.join(arguments)}", flush=True)
            worst = max(worst, run_child([sys.executable, str(pathlib.Path(__file__).resolve()), *arguments]))
    return worst


# --- command line ---------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="mode", required=True)

    def mode(name, deadline_ms, callers=None, seconds=None, help_text=None):
        p = sub.add_parser(name, help=help_text)
        p.add_argument("--deadline-ms", type=int, default=deadline_ms, help="each call's deadline")
        p.add_argument("--grace", type=float, default=5, help="seconds past the deadline a call is given up here")
        if callers is not None:
            p.add_argument("--callers", type=int, default=callers)
            p.add_argument("--seconds", type=float, default=seconds, help="how long the calls go on")
        return p

    for name, seconds in (("goaway-never-answer", 0), ("kept-silent-then-reset", 5)):
        p = mode(name, 3000, 5, seconds, "callers in a spawned child: the client's CPU")
        p.add_argument("--stagger-ms", type=float, default=150, help="between one caller's start and the next")
    p = mode("max-connection-age", 2000, 8, 6, "a grpc.aio server with grpc.max_connection_age_ms")
    p.add_argument("--stagger-ms", type=float, default=100, help="between one caller's start and the next")
    p.add_argument("--age-ms", type=int, default=100, help="grpc.max_connection_age_ms")
    p.add_argument("--age-grace-ms", type=int, default=0, help="grpc.max_connection_age_grace_ms (0: not set)")
    p.add_argument("--answer-ms", type=int, default=1500, help="how long the handler takes")
    p = mode("goaway-before-answers", 2000, 32, 6, "GOAWAY before the answers of the calls it kept")
    p.add_argument("--keep", type=int, default=6, help="the request whose stream the GOAWAY names")
    p.add_argument("--answer-ms", type=int, default=1200, help="how long after its arrival a kept call is answered")
    p = mode("lowering-goaways", 2000, 32, 6, "GOAWAY(2^31-1), then one lowering the last stream id")
    p.add_argument("--keep", type=int, default=3, help="the request at which the first GOAWAY goes")
    p.add_argument("--lower-after-ms", type=int, default=100, help="from the first GOAWAY to the second")
    p.add_argument("--answer-ms", type=int, default=800, help="how long after its arrival a kept call is answered")
    p = mode("connect-latency", 5000, help_text="connect times through a relay that delays each direction")
    p.add_argument("--runs", type=int, default=30, help="fresh clients each way")
    p.add_argument("--delay-ms", type=float, default=10, help="each direction's delay")
    p.add_argument("--server", choices=("cpp", "grpcio"), default="cpp")
    p = mode("never-ack", 2000, 8, None, "a server that never acknowledges the client's SETTINGS")
    p.add_argument("which", choices=("all", "later"), help="all connections, or all but the first")
    p = mode("late-ack", 5000, help_text="connect times with the SETTINGS acknowledged late")
    p.add_argument("--runs", type=int, default=3, help="fresh clients each way")
    p.add_argument("--ack-delay-ms", type=int, default=1000)
    p = sub.add_parser("all", help="every mode with its defaults")
    p.add_argument("--runs", type=int, default=1, help="runs of each")
    args = parser.parse_args()
    if args.mode == "never-ack" and args.seconds is None:
        args.seconds = 5 if args.which == "all" else 10
    args.title = f"{args.mode} {args.which}" if args.mode == "never-ack" else args.mode

    modes = {"goaway-never-answer": goaway_never_answer, "kept-silent-then-reset": kept_silent_then_reset,
             "max-connection-age": max_connection_age, "goaway-before-answers": goaway_before_answers,
             "lowering-goaways": lowering_goaways, "connect-latency": connect_latency, "late-ack": late_ack,
             "never-ack": lambda a: never_ack_all(a) if a.which == "all" else never_ack_later(a)}
    try:
        if args.mode == "all":
            return run_all(args)
        return 1 if modes[args.mode](args) else 0
    except HarnessError as error:
        print(f"HARNESS: {error}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
