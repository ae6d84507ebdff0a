"""How late a thread that does nothing but sleep wakes up. When the machine,
or the one core a run is pinned to, is too busy to run it on time, any
other process there (a client under test) is kept waiting as well: a bound
of time that a check holds a client to can allow for what this saw.

    watch = StallWatch()            # starts at once
    ... watch.stalls: [(time woken, seconds late)], each later than FLOOR ...
    watch.stop()

An asyncio loop can be late while its process runs on time: one step
handles many connections, or resumes many callers, one after another.
watch_loop(stalls), a task of that loop, records how late it wakes, in the
same form.
"""

import asyncio
import threading
import time


class StallWatch(threading.Thread):
    TICK = 0.005
    FLOOR = 0.02  # later than this counts (the interpreter lock alone costs a few ms)

    def __init__(self):
        super().__init__(daemon=True, name="stall-watch")
        self.stalls = []
        self._stopping = threading.Event()
        self.start()

    def run(self):
        while not self._stopping.is_set():
            before = time.monotonic()
            time.sleep(self.TICK)
            woke = time.monotonic()
            late = woke - before - self.TICK
            if late > self.FLOOR:
                self.stalls.append((woke, late))

    def stop(self):
        self._stopping.set()
        self.join(1)


async def watch_loop(stalls, tick=StallWatch.TICK, floor=StallWatch.FLOOR):
    while True:
        before = time.monotonic()
        await asyncio.sleep(tick)
        woke = time.monotonic()
        late = woke - before - tick
        if late > floor:
            stalls.append((woke, late))
