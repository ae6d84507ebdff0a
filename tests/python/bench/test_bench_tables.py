"""The benchmark table that bench_client.py prints and compare_builds.py
reads: figures of any width stay apart, a figure that cannot be measured
says so, and compare_builds.py reports what it skips and why."""

import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "bench" / "python"))

import bench_client  # noqa: E402
import compare_builds  # noqa: E402
from bench_table import figure, read_row, row  # noqa: E402

WIDTHS = (14, 14, 10)
LABEL = "  above the floor (ms)"


@pytest.mark.parametrize(
    "values",
    [
        (12.5, 2421.4, 193.71),
        # Wider than their columns: a near-zero divisor, a negative time.
        (-25.7, 2421.4, 2421411225.0),
        (1e15, 1e15, 1e15),
        (None, 2421.4, None),
    ],
)
def test_each_figure_reads_back_whatever_its_width(values):
    line = row(LABEL, [figure(v, 2) for v in values], WIDTHS, "a note: with spaces")
    assert read_row(line, LABEL, 3) == (list(values), "a note: with spaces")


@pytest.mark.parametrize(
    "batch_ms, floor_runs_ms, expected",
    [
        (1180.2, [1205.9, 1230.0], "the floor (1205.9 ms) exceeds the batch time (1180.2 ms)"),
        (1205.9, [1205.9, 1230.0], "the floor (1205.9 ms) exceeds the batch time (1205.9 ms)"),
        (1220.0, [1205.9, 1230.0], "14.1 ms is within the floor's spread between runs (24.1 ms)"),
        (1300.0, [1205.9, 1230.0], None),
    ],
)
def test_time_above_the_floor_is_given_only_beyond_the_floors_noise(batch_ms, floor_runs_ms, expected):
    above, why = bench_client.above_floor(batch_ms / 1e3, [f / 1e3 for f in floor_runs_ms])
    if expected is None:
        assert (round(above, 1), why) == (94.1, "")
    else:
        assert (above, why) == (None, expected)


def test_compare_builds_reports_the_figures_it_skips():
    text = "\n".join([
        row("", ["ours", "grpc.aio", "ratio"], WIDTHS, "target"),
        row("p50 latency, one call (us)", ["101.5", "402.0", "0.25"], WIDTHS, "<= 0.5 (ours/theirs)"),
        row("adjudicates, 10,000 (ms)", ["1180.2", "3627.3", "3.07"], WIDTHS, ">= 10 (theirs/ours)"),
        row(LABEL, ["n/a", "2421.4", "n/a"], WIDTHS, "not measurable: ours: the floor exceeds the batch time"),
        # The columns run together, as an older bench_client.py printed them.
        "throughput, 64 in flight /s     -25.7   2421.42421411225.00  >= 3",
    ])
    figures, skipped = compare_builds.bench_client_figures(text)
    assert figures == {
        ("latency p50 us", "", "grpc.aio"): (101.5, 402.0, 0.25),
        ("adjudicates 10k ms", "", "grpc.aio"): (1180.2, 3627.3, 3.07),
    }
    reasons = dict(skipped)
    assert reasons["  above the floor ms"] == "not measurable: ours: the floor exceeds the batch time"
    assert reasons["throughput /s"].startswith("unreadable: ")


def test_compare_builds_reads_a_failed_measure_of_client_bench():
    text = ("InFlight64/GrpcCpp/iterations:5/real_time ERROR OCCURRED: 'calls failed'\n"
            "  Unary         p50_us      ours      41.2 (3 runs)  GrpcCpp 60.1 ratio 0.69\n")
    figures, skipped = compare_builds.client_bench_figures(text)
    assert figures == {("Unary", "p50_us", "GrpcCpp"): (41.2, 60.1, 0.69)}
    assert skipped == [("InFlight64/GrpcCpp/iterations:5/real_time", "failed: calls failed")]


def test_the_comparison_names_a_figure_missing_from_some_runs(capsys):
    latency = ("latency p50 us", "", "grpc.aio")
    throughput = ("throughput /s", "", "grpc.aio")
    floor = ("  above the floor ms", "", "grpc.aio")
    runs = {
        "before": [{latency: (100.0, 400.0, 0.25), throughput: (9e4, 3e4, 3.0), floor: (10.0, 2400.0, 240.0)},
                   {latency: (101.0, 400.0, 0.25)}],
        "after": [{latency: (99.0, 400.0, 0.25), throughput: (9e4, 3e4, 3.0)},
                  {latency: (98.0, 400.0, 0.25), throughput: (9e4, 3e4, 3.0)}],
    }
    compare_builds.table("title", runs, ["before", "after"], lambda key: "lower")
    out = capsys.readouterr().out
    row_of = {name: next(line for line in out.splitlines() if line.startswith(f"  {name}"))
              for name in ("latency", "throughput", "above the floor")}
    assert "skipped: in no run of after" in row_of["above the floor"]
    assert row_of["throughput"].split()[6:10] == ["3.00", "n/a", "3.00", "3.00"]
    assert row_of["throughput"].endswith("(without before: 1 of 2 runs)")
    assert "without" not in row_of["latency"]
