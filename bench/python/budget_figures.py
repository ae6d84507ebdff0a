"""The figures of one client's run that bench/python/budget_table.py sets
side by side, from the call log and the server's own record: calls
answered, late, processed twice, processed but not answered in time, the
calls that failed unsent while later calls were answered, those that
failed before their deadline (with their texts; of them, those that
failed unavailable: this client's "revizer unavailable", grpc.aio's
UNAVAILABLE) and those that failed by it; keep_few.py adds the
request heads and its peer's record of arrivals, and with the client's
PINGs and empty SETTINGS frames counted (its peer; real_peers.py
--count-frames) the probe figures. A run given `--figures FILE` appends
them to FILE as one JSON line."""

import collections
import json

from real_peers_load import SLACK, number_of


def failed_unsent_while_later_answered(log, reached):
    """The calls that failed without their request ever reaching the server
    (`reached(number)` false) while a call that began after them was
    answered: calls held back past help, or failed at once while the server
    could still answer."""
    last_answered_start = max((log.starts[i] for i in range(len(log)) if log.errors[i] == 0), default=-1.0)
    return sum(1 for i in range(len(log))
               if log.errors[i] != 0 and log.starts[i] < last_answered_start and not reached(log.numbers[i]))


EARLY = 0.05  # seconds: a call that failed this much before its deadline failed early


def call_figures(log, deadline_s, processed, reached):
    """The figures every row has; `processed` is the server's {event id:
    times processed}, `reached(number)` whether a call's request reached it."""
    ok = {log.numbers[i]: log.errors[i] == 0 for i in range(len(log))}
    times = {number_of(text): count for text, count in processed.items()}
    times = {number: count for number, count in times.items() if number in ok}
    failed = [i for i in range(len(log)) if log.errors[i] != 0]
    early = [i for i in failed if log.ends[i] - log.starts[i] < deadline_s - EARLY]
    return {
        "calls": len(log),
        "answered": sum(ok.values()),
        "late": sum(1 for i in range(len(log)) if log.ends[i] - log.starts[i] > deadline_s + SLACK),
        "processed_twice": sum(1 for count in times.values() if count > 1),
        "processed_not_answered": sum(1 for number in times if not ok[number]),
        "failed_unsent_later_answered": failed_unsent_while_later_answered(log, reached),
        "failed_early": len(early),
        "failed_early_unavailable": sum(1 for i in early if "unavailable" in log.error(i).lower()),
        "failed_by_deadline": len(failed) - len(early),
        "failed_early_texts": dict(collections.Counter(log.error(i) for i in early)),
    }


def probe_figures(pings, empty_settings, answered):
    """The client's PINGs and empty SETTINGS frames (after its first on a
    connection), in all and per answered call (None without answers)."""
    return {"pings": pings, "empty_settings": empty_settings,
            "pings_per_answer": pings / answered if answered else None,
            "settings_per_answer": empty_settings / answered if answered else None}


def per_answer(value):
    return "none answered" if value is None else f"{value:.3f}"


def append_figures(path, client, figures):
    with open(path, "a", encoding="utf-8") as out:
        out.write(json.dumps({"client": client, **figures}) + "\n")
