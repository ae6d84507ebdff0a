"""Every request head a bench peer received, and what became of it, with
the figures read from that record. The peer side (keep_few_peer.py) serves
its connections with `ArrivalsConnection` and notes each head as it
arrives; the head's fate follows from what the connection then does:

- kept: the peer processed it (`kept()`), at its arrival;
- refused: reset with REFUSED_STREAM (`conn.refuse`);
- disowned: above the last stream id of a GOAWAY, when that went out (or
  at its arrival, when it came after);
- unread: the same, above a first GOAWAY(0) that went out before the
  client's SETTINGS were acknowledged (the client sends such a call again
  as if never sent);
- None: nothing decided (held by a connection that ended, say).

The record is a list of [event id, arrival, connection, fate, decided at]
(times on the monotonic clock, which the client's process shares).

The figures (keep_few.py reads them next to the client's call log):
`passed_over`, `budget_excess`, `last_head`."""

import bisect
import collections
import math
import time

from h2_peer import PeerConnection

HANDED_BACK = ("refused", "disowned", "unread")
READ_HAND_BACKS = ("refused", "disowned")  # after the first of these, a call's next head draws on the budget
RESERVE = 32  # further heads the resend budget allows in any window beyond two per call that paid
WINDOW = 9.9  # seconds of further heads the budget counts at a head (docs/reconnects.md#resend-budget)
DEPOSIT_WINDOW = 10.0  # seconds of calls paid it counts


class ArrivalsConnection(PeerConnection):
    """A connection that decides the fate of the heads noted on it as its
    GOAWAYs and refusals go out."""

    def __init__(self, *args):
        super().__init__(*args)
        self.undecided = {}  # stream id -> its head's record
        self.unread_goaway = False  # its first GOAWAY named 0 before the acknowledgment

    def acknowledged(self):
        delay = self.script.settings_ack_delay
        return delay is None or self.settings_acknowledged_late

    def note(self, event_id, index, stream_id):
        """Notes a head arriving on this connection now (in the peer's
        `arrivals`), decided at once when a GOAWAY already disowned its
        stream."""
        record = [event_id, time.monotonic(), index, None, None]
        self.peer.arrivals.append(record)
        if self.goaways and stream_id > self.goaways[-1][1]:
            decide(record, "unread" if self.unread_goaway else "disowned")
        else:
            self.undecided[stream_id] = record

    async def goaway(self, last_stream_id, *args):
        if not self.goaways and last_stream_id == 0 and not self.acknowledged():
            self.unread_goaway = True
        at = time.monotonic()  # one moment for all it hands back
        await super().goaway(last_stream_id, *args)
        for stream_id in [s for s in self.undecided if s > last_stream_id]:
            decide(self.undecided.pop(stream_id), "unread" if self.unread_goaway else "disowned", at)

    async def refuse(self, stream_id):
        await super().refuse(stream_id)
        record = self.undecided.pop(stream_id, None)
        if record is not None:
            decide(record, "refused")

    def kept(self, stream_id):
        record = self.undecided.pop(stream_id, None)
        if record is not None:
            decide(record, "kept", record[1])


def decide(record, fate, at=None):
    record[3], record[4] = fate, time.monotonic() if at is None else at


# --- the figures ------------------------------------------------------------------


def by_call(arrivals):
    """{event id: its heads' records in the order they arrived}."""
    calls = collections.defaultdict(list)
    for record in arrivals:
        calls[record[0]].append(record)
    for records in calls.values():
        records.sort(key=lambda record: record[1])
    return calls


def passed_over(arrivals, log, deadline_s, event_id, slack=0.05):
    """The calls of `log` handed back that then failed by their deadline
    without going again, while a call handed back after them did go again
    before they ended: passed over by a later hand-back."""
    calls = by_call(arrivals)
    went_again = []  # (handed back at, went again at) of every hand-back followed by a further head
    for records in calls.values():
        for record, following in zip(records, records[1:]):
            if record[3] in HANDED_BACK:
                went_again.append((record[4], following[1]))
    went_again.sort()
    handed_at = [at for at, _ in went_again]
    soonest = [math.inf] * (len(went_again) + 1)  # the earliest going again among the hand-backs from i on
    for i in range(len(went_again) - 1, -1, -1):
        soonest[i] = min(soonest[i + 1], went_again[i][1])
    count = 0
    for i in range(len(log)):
        if log.errors[i] == 0 or log.ends[i] - log.starts[i] < deadline_s - slack:
            continue
        records = calls.get(event_id(log.numbers[i]))
        if not records or records[-1][3] not in HANDED_BACK:
            continue
        if soonest[bisect.bisect_right(handed_at, records[-1][4])] < log.ends[i]:
            count += 1
    return count


def budget_excess(arrivals):
    """The most that the further heads of a 9.9 s window ending at a
    further head exceeded 32 plus twice the calls kept in the 10 s before
    it (at or below zero: the bound held in every window), and how many
    further heads there were. A further head is one of a call after its
    transparent resend: one that follows its second refusal or disowning.
    A call kept pays once, counted from its arrival (in the client's
    favour: the client learns it later)."""
    further, kept = [], []
    for records in by_call(arrivals).values():
        read_hand_backs = 0
        for before, record in zip([None, *records], records):
            if before is not None and before[3] in READ_HAND_BACKS:
                read_hand_backs += 1
                if read_hand_backs >= 2:
                    further.append(record[1])
        first_kept = next((record[1] for record in records if record[3] == "kept"), None)
        if first_kept is not None:
            kept.append(first_kept)
    further.sort()
    kept.sort()
    worst = None
    for i, at in enumerate(further):
        heads = i + 1 - bisect.bisect_right(further, at - WINDOW)
        deposits = bisect.bisect_right(kept, at) - bisect.bisect_right(kept, at - DEPOSIT_WINDOW)
        excess = heads - RESERVE - 2 * deposits
        worst = excess if worst is None else max(worst, excess)
    return worst, len(further)


def last_head(arrivals, log, event_id):
    """Seconds from the first call's start to the last head of a call of
    `log` (None without heads)."""
    ours = {event_id(number) for number in log.numbers}
    times = [record[1] for record in arrivals if record[0] in ours]
    return max(times) - min(log.starts) if times and len(log) else None
