"""How busy the module's own threads are while calls wait with nothing to
do: a rate (a fraction of one core) over the windows in which nothing
arrives, never an amount of CPU time against a budget.

The module starts its threads in C++ (its workers, its blocking pool, its
name lookups, the thread that hands results to Python): they are the
threads of this process whose native ids Python's `threading` does not
know. A ThreadSampler reads each one's time on a CPU from
/proc/self/task/<tid>/schedstat every INTERVAL, so the callers' loop, the
collector and the sampler itself (all on Python's threads) never count,
and the windows leave out a client's creation and close.

    with ThreadSampler() as sampler:
        ... calls, each stamped (start, end) on time.monotonic() ...
    windows = quiet_windows(events, calls, trim)   # events: every stamp of either side
    worst = busiest(sampler.samples, windows)      # (rate, begin, end) over LEAST_WAIT, or None
    assert worst is None or worst[0] < IDLE_RATE
"""

import bisect
import math
import os
import threading
import time

# Seconds between samples: well under the shortest window, long enough that
# the sampler (a Python thread holding the interpreter lock while it reads)
# barely touches the callers.
INTERVAL = 0.015
# Seconds after an event that a window leaves to the client to take it up
# (at scale 1). That takes it a few milliseconds of its own time, mostly far
# less: what spills past the trim moves a rate over LEAST_WAIT by a few
# percent at most. A longer trim would leave little of the waits between a
# busy peer's events to measure.
TRIM = 0.02
# A window is measured when it lasts this long after its trim (two samples
# at least), and a rate over this much waiting, window after window.
SHORTEST_WINDOW = 2 * INTERVAL
LEAST_WAIT = 0.2
# The most of one core the module's threads may use over LEAST_WAIT of
# windows in which calls wait and nothing arrives. A thread that spins
# takes tens of percent of a core or more: a7b6a0a's timer, re-armed
# already due while calls waited on connections that drained slowly, took
# a whole core on a quiet machine and a quarter of one with the machine's
# load at twice its cores. Idle, the threads sleep on timers and sockets:
# the busiest stretch of 2000 seeds used 0.19 % of a core. 10 % sits far
# from both: no slower or busier machine lifts an idle client to it, and
# no spin stays under it.
IDLE_RATE = 0.1

_TASKS = "/proc/self/task"


def _cpu_ns(tid):
    """Nanoseconds thread `tid` has run, or None once it has gone."""
    try:
        with open(f"{_TASKS}/{tid}/schedstat", "rb") as stats:
            return int(stats.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


class ThreadSampler(threading.Thread):
    """Samples the summed CPU time of the module's threads: `samples` holds
    (time.monotonic(), nanoseconds since the sampler started). A thread that
    ends between two samples loses the little it ran since the last one."""

    def __init__(self, interval=INTERVAL):
        super().__init__(daemon=True, name="module-thread-sampler")
        self.interval = interval
        self.samples = []
        self._seen = {}  # tid -> nanoseconds at its last sample
        self._total = 0
        self._stopping = threading.Event()

    def _module_threads(self):
        # The tasks first: a Python thread that starts between the two
        # reads is then in neither, rather than counted as the module's.
        tasks = {int(name) for name in os.listdir(_TASKS)}
        python = {t.native_id for t in threading.enumerate()}
        return tasks - python

    def sample(self):
        for tid in self._module_threads():
            ns = _cpu_ns(tid)
            if ns is None:
                continue
            # A thread first seen counts only from then if it was there
            # when the sampler began; a later one counts from its start.
            before = self._seen.get(tid, ns if not self.samples else 0)
            self._total += max(0, ns - before)
            self._seen[tid] = ns
        self.samples.append((time.monotonic(), self._total))

    def run(self):
        while True:
            self.sample()
            if self._stopping.wait(self.interval):
                break
        self.sample()

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self._stopping.set()
        self.join(5)
        return False


def measured(samples, begin, end):
    """What a sampler's `samples` say of [begin, end]: (first sample's time,
    last sample's time, nanoseconds the module's threads ran between them),
    from the first sample at or after `begin` to the last at or before
    `end`; None when those span less than half of it (the sampler was held
    up) or no time at all."""
    times = [t for t, _ in samples]
    first = bisect.bisect_left(times, begin)
    last = bisect.bisect_right(times, end) - 1
    if last <= first or times[last] - times[first] < (end - begin) / 2:
        return None
    (t0, ns0), (t1, ns1) = samples[first], samples[last]
    return t0, t1, ns1 - ns0


def quiet_windows(events, calls, trim, least=SHORTEST_WINDOW, begin=-math.inf, end=math.inf):
    """The windows in which calls wait and nothing happens: between two
    stamps of `events` (anything either side did: a request arriving,
    whatever the peer sent or did, a call starting or ending), within
    [begin, end], with a call of `calls` ((start, end), end None or inf
    while open) open all along. Each begins `trim` seconds after its event
    (or `begin`), for the client to take that up, and lasts at least `least`
    seconds. The calls' own starts and ends count among the events."""
    stamps = {t for t in events if t is not None} | {t for call in calls for t in call if t is not None}
    stamps = sorted({t for t in stamps if begin < t < end and math.isfinite(t)}
                    | {t for t in (begin, end) if math.isfinite(t)})
    spans = [(start, math.inf if stop is None else stop) for start, stop in calls]
    windows = []
    for before, after in zip(stamps, stamps[1:]):
        lo, hi = before + trim, after
        # With no call starting or ending inside, one open at its start
        # is open all along.
        if hi - lo >= least and any(start <= lo and stop >= hi for start, stop in spans):
            windows.append((lo, hi))
    return windows


def busiest(samples, windows, least=LEAST_WAIT):
    """The busiest stretch of `windows` by a sampler's `samples`: of the
    runs of consecutive windows whose measured time adds up to `least`
    seconds (the time between them left out), the one in which the module's
    threads used the most of a core, as (rate, begin, end); None when the
    windows add up to less. A client that keeps busy while it waits is
    caught even where the peer's answers and the calls' ends cut the wait
    into short windows."""
    pieces = [m for lo, hi in windows if (m := measured(samples, lo, hi)) is not None]
    worst = None
    for i in range(len(pieces)):
        ns = seconds = 0
        for t0, t1, piece_ns in pieces[i:]:
            ns, seconds = ns + piece_ns, seconds + t1 - t0
            if seconds >= least:
                found = (ns / 1e9 / seconds, pieces[i][0], t1)
                worst = found if worst is None or found > worst else worst
                break
    return worst
