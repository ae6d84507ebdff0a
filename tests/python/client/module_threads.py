"""Whether the module's own threads are idle while calls wait with nothing
to do, stated so that only a timer that fires over and over, or a thread
that spins, fails it, however busy the machine. Over any LEAST_WAIT of the
windows in which calls wait and nothing arrives:

  wake-ups  how often the module's threads went to sleep (their voluntary
            context switches, /proc/self/task/<tid>/status), per second:
            at most WAKE_RATE. A timer or a loop that re-arms every
            millisecond wakes a thread a thousand times a second on a
            quiet machine and on a busy one; a load can only make a thread
            wake less often (timers due by the time it runs are taken up
            in one go).
  spin      no thread runs on without sleeping: on a core (the first field
            of /proc/self/task/<tid>/schedstat) for SPIN_RUN or more per
            wake-up on average, and for SPIN_SHARE of the time or runnable
            (on a core or waiting for one: its first two fields) for
            BUSY_SHARE of it.
            A spinning thread hardly sleeps and is runnable all along,
            however busy the machine: the busier, the smaller its share of
            a core. An idle thread runs for a handler or two per wake-up,
            tens of microseconds; a busy core can keep it waiting long
            before that, but not make it run on.

Neither is an amount of CPU time against a budget, which a busy machine
stretches: whatever work of the client's spills into a window (an event
taken up late on a busy core) adds a wake-up or two and a few
milliseconds, far from either limit.

The interpreter's collector runs on whichever thread allocates, the
module's thread that hands results to Python among them, and a full
collection of a long suite's heap keeps it on a core for hundreds of
milliseconds (three million objects: a quarter of a second). That is the
interpreter's work, not the module's: the sampler stamps each collection
that takes LONG_COLLECTION or more (`collections`), and its start and end
count among the events that bound the windows.

The module starts its threads in C++ (its workers, its blocking pool, its
name lookups, the thread that hands results to Python) and names them
"revizer-...": other native threads of the process (grpcio's timer thread,
left by an earlier test of the suite) never count, nor do the callers'
loop, the sampler or any Python thread. A build that names none (before
they were named) counts every thread whose native id Python's `threading`
does not know. A ThreadSampler reads them every INTERVAL; the windows leave
out a client's creation and close.

    with ThreadSampler() as sampler:
        ... calls, each stamped (start, end) on time.monotonic() ...
    events += [t for run in sampler.collections for t in run]
    windows = quiet_windows(events, calls, trim,   # events: every stamp of either side, the calls' deadlines
                            work=starts_and_hand_backs, per_call=PER_CALL)
    worst = busiest(sampler.samples, windows)      # a Stretch over LEAST_WAIT, or None
    assert worst is None or worst.idle(), worst.text()
"""

import bisect
import gc
import math
import os
import threading
import time
from dataclasses import dataclass

# Seconds between samples: well under the shortest window, long enough that
# the sampler (a Python thread holding the interpreter lock while it reads)
# barely touches the callers.
INTERVAL = 0.015
# Seconds after an event that a window leaves to the client to take it up
# (at scale 1). That takes it a few milliseconds of its own time, mostly far
# less; what spills past the trim adds a wake-up or two.
TRIM = 0.02
# Seconds the client takes at most to take up one call given to it, or
# given back (at scale 1): to encode it and send it. Calls handed over
# together queue up for the one thread that sends them, so a burst of a
# thousand keeps it on a core for a while before anything waits: about
# 3 ms in all in a release build, 480 ms in a sanitizer's build (scale 10)
# on a quiet core. A window begins once that queue is through.
PER_CALL = 0.0001
# A window is measured when it lasts this long after its trim (two samples
# at least), and the limits hold over this much waiting, window after window.
SHORTEST_WINDOW = 2 * INTERVAL
LEAST_WAIT = 0.2
# Wake-ups a second. Idle, the module's threads wake for the calls'
# deadlines, a backoff step's end, a connection's liveness: at most 9 a
# second over 240 seeds with busy loops on half the cores, 15 over servers
# that keep a few calls per connection. A timer re-armed every millisecond
# wakes a thread 960 to 1,000 times a second, pinned to one core beside a
# busy loop or not.
WAKE_RATE = 100
# A spin, by one thread: seconds on a core per wake-up, and shares of the
# time on a core or runnable. a7b6a0a's timer, re-armed already due while
# calls waited on connections that drained slowly, took 21 to 99 % of a
# core with busy loops on half the cores and 48 % pinned to one
# core beside a busy loop, runnable 99 to 100 % of the time, waking at most
# once; where the spin began late in the windows, 29 %. Idle, the busiest
# thread ran 0.2 % of the time or less, well under a millisecond per
# wake-up; one wake-up kept waiting 60 ms for a core made a thread runnable
# 28 % of a stretch.
SPIN_RUN = 0.005
SPIN_SHARE = 0.1
BUSY_SHARE = 0.5

# Seconds a collection takes to count among the events: a young generation's
# takes tens of microseconds, and many would cut the windows short.
LONG_COLLECTION = 0.001

_TASKS = "/proc/self/task"
_NAME = b"revizer-"


@dataclass(frozen=True)
class Usage:
    """What a thread did over some time."""

    cpu_ns: int = 0  # on a core
    runnable_ns: int = 0  # on a core or waiting for one
    wakeups: int = 0  # voluntary context switches: sleeps, each ended by a wake-up

    def __add__(self, other):
        return Usage(self.cpu_ns + other.cpu_ns, self.runnable_ns + other.runnable_ns, self.wakeups + other.wakeups)

    def __sub__(self, other):
        return Usage(self.cpu_ns - other.cpu_ns, self.runnable_ns - other.runnable_ns, self.wakeups - other.wakeups)


def _read(path):
    with open(path, "rb") as file:
        return file.read()


def thread_usage(tid):
    """Usage of thread `tid` since it began, or None once it has gone."""
    try:
        on_core, waiting = (int(field) for field in _read(f"{_TASKS}/{tid}/schedstat").split()[:2])
        status = _read(f"{_TASKS}/{tid}/status")
        at = status.index(b"\nvoluntary_ctxt_switches:") + 1
        wakeups = int(status[at:status.index(b"\n", at)].split()[1])
    except (OSError, ValueError, IndexError):
        return None
    return Usage(on_core, on_core + waiting, wakeups)


def module_threads():
    """The native ids of the module's threads (see above)."""
    # The tasks first: a Python thread that starts between the two reads
    # is then in neither, rather than counted as the module's.
    tasks = {int(name) for name in os.listdir(_TASKS)}
    python = {t.native_id for t in threading.enumerate()}
    named = set()
    for tid in tasks - python:
        try:
            if _read(f"{_TASKS}/{tid}/comm").startswith(_NAME):
                named.add(tid)
        except OSError:
            pass  # gone
    return named or tasks - python


class ThreadSampler(threading.Thread):
    """Samples the module's threads: `samples` holds (time.monotonic(),
    {tid: Usage since the sampler started}), every thread seen so far in
    each. A thread that ends between two samples loses the little it did
    since the last one. `collections` holds (start, end) of each collection
    that took LONG_COLLECTION or more while the sampler ran."""

    def __init__(self, interval=INTERVAL):
        super().__init__(daemon=True, name="module-thread-sampler")
        self.interval = interval
        self.samples = []
        self.collections = []
        self._collecting_since = None  # the collector holds the interpreter lock: one at a time
        self._first = {}  # tid -> Usage when first seen, for those there at the start
        self._usage = {}  # tid -> Usage since the sampler started, at its last sample
        self._stopping = threading.Event()

    def _collector(self, phase, info):
        now = time.monotonic()
        if phase == "start":
            self._collecting_since = now
        elif self._collecting_since is not None:
            if now - self._collecting_since >= LONG_COLLECTION:
                self.collections.append((self._collecting_since, now))
            self._collecting_since = None

    def sample(self):
        for tid in module_threads():
            usage = thread_usage(tid)
            if usage is None:
                continue
            # A thread there when the sampler began counts from then; a
            # later one from its start.
            if tid not in self._first:
                self._first[tid] = usage if not self.samples else Usage()
            self._usage[tid] = usage - self._first[tid]
        self.samples.append((time.monotonic(), dict(self._usage)))

    def run(self):
        while True:
            self.sample()
            if self._stopping.wait(self.interval):
                break
        self.sample()

    def __enter__(self):
        gc.callbacks.append(self._collector)
        self.start()
        return self

    def __exit__(self, *exc):
        self._stopping.set()
        self.join(5)
        gc.callbacks.remove(self._collector)
        return False


def measured(samples, begin, end):
    """What a sampler's `samples` say of [begin, end]: (first sample's time,
    last sample's time, {tid: Usage between them}), from the first sample
    at or after `begin` to the last at or before `end`; None when those
    span less than half of it (the sampler was held up) or no time at all."""
    times = [t for t, _ in samples]
    first = bisect.bisect_left(times, begin)
    last = bisect.bisect_right(times, end) - 1
    if last <= first or times[last] - times[first] < (end - begin) / 2:
        return None
    (t0, before), (t1, after) = samples[first], samples[last]
    return t0, t1, {tid: usage - before.get(tid, Usage()) for tid, usage in after.items()}


def quiet_windows(events, calls, trim, least=SHORTEST_WINDOW, begin=-math.inf, end=math.inf, work=(), per_call=0.0):
    """The windows in which calls wait and nothing happens: between two
    stamps of `events` (anything either side did: a request arriving,
    whatever the peer sent or did, a call starting or ending, a call's
    deadline), within [begin, end], with a call of `calls` ((start, end),
    end None or inf while open) open all along. Each begins `trim` seconds
    after its event (or `begin`), for the client to take that up, and
    after the client has taken up every call of `work` (stamps, each a call
    given to it or given back to it by then) at `per_call` seconds each,
    one after another; it lasts at least `least` seconds. The calls' own
    starts and ends count among the events."""
    stamps = {t for t in events if t is not None} | {t for call in calls for t in call if t is not None}
    stamps = sorted({t for t in stamps if begin < t < end and math.isfinite(t)}
                    | {t for t in (begin, end) if math.isfinite(t)})
    spans = [(start, math.inf if stop is None else stop) for start, stop in calls]
    given = sorted(t for t in work if t is not None and math.isfinite(t))
    taken_up, next_given = -math.inf, 0
    windows = []
    for before, after in zip(stamps, stamps[1:]):
        while next_given < len(given) and given[next_given] <= before:
            taken_up = max(taken_up, given[next_given]) + per_call
            next_given += 1
        lo, hi = max(before, taken_up) + trim, after
        # With no call starting or ending inside, one open at its start
        # is open all along.
        if hi - lo >= least and any(start <= lo and stop >= hi for start, stop in spans):
            windows.append((lo, hi))
    return windows


@dataclass(frozen=True)
class Stretch:
    """A run of consecutive windows measured over `seconds` (the time
    between them left out), from `begin` to `end`, and what each of the
    module's threads did in them."""

    begin: float
    end: float
    seconds: float
    threads: dict  # tid -> Usage

    @property
    def wake_rate(self):
        return sum(usage.wakeups for usage in self.threads.values()) / self.seconds

    def shares(self, usage):
        """(runnable, on a core) of a thread's `usage`, as shares of the time."""
        return usage.runnable_ns / 1e9 / self.seconds, usage.cpu_ns / 1e9 / self.seconds

    def spin(self, usage):
        """How near a thread's `usage` is to a spin: above 1 when on a core
        over SPIN_RUN per wake-up, and over SPIN_SHARE of the time or
        runnable over BUSY_SHARE of it."""
        runnable, on_core = self.shares(usage)
        per_wakeup = usage.cpu_ns / 1e9 / max(1, usage.wakeups)
        return min(per_wakeup / SPIN_RUN, max(on_core / SPIN_SHARE, runnable / BUSY_SHARE))

    @property
    def busiest_thread(self):
        """The Usage of the thread nearest to a spin."""
        return max(self.threads.values(), key=self.spin, default=Usage())

    def load(self):
        """How near the stretch is to either limit: above 1 when past one."""
        return max(self.wake_rate / WAKE_RATE, self.spin(self.busiest_thread))

    def idle(self):
        return self.load() <= 1

    def text(self):
        busiest = self.busiest_thread
        runnable, on_core = self.shares(busiest)
        return (f"the module's threads woke {self.wake_rate:.0f} times a second (at most {WAKE_RATE}); the busiest "
                f"was on a core {on_core:.1%} of the time, {busiest.cpu_ns / 1e6:.1f} ms over {busiest.wakeups} "
                f"wake-up(s), and runnable {runnable:.1%} (a spin: over {SPIN_RUN * 1000:.0f} ms per wake-up, and "
                f"over {SPIN_SHARE:.0%} on a core or {BUSY_SHARE:.0%} runnable) over {self.seconds * 1000:.0f} ms of "
                f"windows in which calls waited")


def _add(into, threads):
    for tid, usage in threads.items():
        into[tid] = into.get(tid, Usage()) + usage


def busiest(samples, windows, least=LEAST_WAIT):
    """The busiest stretch of `windows` by a sampler's `samples`: of the
    runs of consecutive windows whose measured time adds up to `least`
    seconds, the one nearest to a limit (Stretch.load); None when the
    windows add up to less. A client that keeps busy while it waits is
    caught even where the peer's answers and the calls' ends cut the wait
    into short windows."""
    pieces = [m for lo, hi in windows if (m := measured(samples, lo, hi)) is not None]
    worst = None
    for i in range(len(pieces)):
        threads, seconds = {}, 0.0
        for t0, t1, piece in pieces[i:]:
            _add(threads, piece)
            seconds += t1 - t0
            if seconds >= least:
                found = Stretch(pieces[i][0], t1, seconds, threads)
                worst = found if worst is None or found.load() > worst.load() else worst
                break
    return worst
