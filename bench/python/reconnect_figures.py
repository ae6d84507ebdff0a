"""The figures of bench/python/reconnect_peers.py that come from the traced
peer's record (traced_peer.py) set against the callers' log: connections
and their pace, sends per call, and calls that failed without reaching the
peer while a connection that had answered could have carried them."""

import bisect
import math

from real_peers_load import AT_ONCE, event_id

WINDOW = 5.0  # seconds of the "connections in any 5 s" figure


def most_in_window(times, window):
    """The most of the sorted `times` that fall within any `window` seconds."""
    return max((bisect.bisect_left(times, t + window) - i for i, t in enumerate(times)), default=0)


def most_without_answer(accepted, answers):
    """The most connections accepted one after another with no answer from
    the peer between them."""
    events = sorted([(t, 1) for t in accepted] + [(t, 0) for t in answers])
    best = run = 0
    for _, is_connection in events:
        run = run + 1 if is_connection else 0
        best = max(best, run)
    return best


def connection_lines(peer, started, seconds):
    accepted = sorted(trace.accepted for trace in peer.traces)
    first = sum(1 for t in accepted if t < started + WINDOW)
    by_second = [0] * max(1, math.ceil(seconds))
    for t in accepted:
        second = int(t - started)
        if 0 <= second < len(by_second):
            by_second[second] += 1
    answered = sum(1 for trace in peer.traces if trace.answers)
    return [f"connections accepted: {len(accepted)} ({answered} answered), in the first {WINDOW:g} s: {first}, "
            f"most in any {WINDOW:g} s: {most_in_window(accepted, WINDOW)}, "
            f"most with no answer between them: {most_without_answer(accepted, sorted(peer.answer_times))}",
            "connections by second: " + " ".join(str(n) for n in by_second)]


def sends_line(peer, log):
    """Sends per call, as the peer saw them, and the calls sent more often
    than 2 plus the connections that answered something among those it
    arrived on (each such connection may hand it back once more)."""
    sends, beyond = [], 0
    for number in log.numbers:
        on = peer.arrivals.get(event_id(number), ())
        sends.append(len(on))
        if len(on) > 2 + sum(1 for i in set(on) if peer.traces[i].answers):
            beyond += 1
    reached = [n for n in sends if n]
    mean = sum(reached) / len(reached) if reached else 0.0
    return (f"sends per call that reached the peer ({len(reached)} of {len(sends)}): mean {mean:.2f}, max "
            f"{max(sends, default=0)}; sent more than twice: {sum(1 for n in sends if n > 2)}; "
            f"beyond 2 + the connections that answered: {beyond}")


def usable_throughout(peer, start, end):
    """Whether a connection that had answered before `start` still took
    streams at `end`."""
    return any(trace.first_answer is not None and trace.first_answer <= start
               and (trace.gone is None or trace.gone >= end) for trace in peer.traces)


def unreached_line(peer, log):
    failed = [i for i in range(len(log)) if log.errors[i] != 0 and event_id(log.numbers[i]) not in peer.arrivals]
    at_once = sum(1 for i in failed if log.ends[i] - log.starts[i] < AT_ONCE)
    beside = sum(1 for i in failed if usable_throughout(peer, log.starts[i], log.ends[i]))
    return (f"failed without reaching the peer: {len(failed)} ({at_once} at once); while a connection that had "
            f"answered took streams throughout the call: {beside}")


def print_trace(peer, log, started, seconds, indent="  "):
    for line in connection_lines(peer, started, seconds) + [sends_line(peer, log), unreached_line(peer, log)]:
        print(indent + line)
