"""The figures of the resend-cost table: which failed calls count as held
back past help, how a keep cycle and an --answer-ms text read."""

import pathlib
import random
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "bench" / "python"))

from answer_delays import AnswerDelays  # noqa: E402
from budget_figures import failed_unsent_while_later_answered  # noqa: E402
from keep_few_peer import keep_cycle  # noqa: E402
from real_peers_load import NumberedCallLog  # noqa: E402

FAILED = "deadline exceeded"


def log_of(calls):
    """calls: (number, start, end, error) each."""
    log = NumberedCallLog()
    for call in calls:
        log.add(*call)
    return log


@pytest.mark.parametrize(
    "calls, reached, expected",
    [
        # Call 0 failed unsent; call 1 began after it and was answered (even
        # after call 0 ended): held back past help.
        ([(0, 0.0, 2.0, FAILED), (1, 0.5, 2.5, None)], set(), 1),
        # The same, but call 0's request had reached the server.
        ([(0, 0.0, 2.0, FAILED), (1, 0.5, 2.5, None)], {0}, 0),
        # Only a call that began before it, or at the same moment, was answered.
        ([(0, 0.0, 0.1, None), (1, 0.5, 2.5, FAILED), (2, 0.5, 0.6, None)], set(), 0),
        # Answered calls are never counted, whatever reached the server.
        ([(0, 0.0, 0.1, None), (1, 0.5, 0.6, None)], set(), 0),
        # Each failed unsent call that a later answered one overtook.
        ([(0, 0.0, 2.0, FAILED), (1, 0.1, 2.1, FAILED), (2, 0.2, 2.2, FAILED), (3, 0.15, 0.3, None)], {2}, 2),
    ],
)
def test_failed_unsent_counts_calls_overtaken_by_a_later_answer(calls, reached, expected):
    assert failed_unsent_while_later_answered(log_of(calls), reached.__contains__) == expected


@pytest.mark.parametrize(
    "text, expected",
    [
        ("1-3", [(1, 3)]),
        ("1*3,2", [(1, 1), (1, 1), (1, 1), (2, 2)]),
        ("1,3-8", [(1, 1), (3, 8)]),
    ],
)
def test_keep_cycle_entries(text, expected):
    assert keep_cycle(text) == expected


def test_answer_delays_draw_each_range_by_its_weight():
    random.seed(52)
    delays = AnswerDelays("90:20-60,10:400-800")
    drawn = [delays.draw() for _ in range(2000)]
    slow = [d for d in drawn if d >= 0.4]
    assert all(0.02 <= d <= 0.06 or 0.4 <= d <= 0.8 for d in drawn)
    assert 0.07 < len(slow) / len(drawn) < 0.13
    assert not AnswerDelays("0") and AnswerDelays("500-1500") and AnswerDelays(250).draw() == 0.25
