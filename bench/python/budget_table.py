"""The resend-cost table: rows of keep_few.py and real_peers.py run against
several builds and grpc.aio, one figure set per row and column (not a test:
run by hand; it exits non-zero only when the harness fails).

    .venv/bin/python bench/python/budget_table.py run --results FILE
            --build 94793a7=/work/wt-94793a7/build/release/python_pkg
            [--build after=build/release/python_pkg ...] [--no-grpc-aio]
            [--rows budget|wave|liveness|keep-few|shapes|all] [--only TEXT] [--runs 1]
        Each row, for each build (NAME=the directory PYTHONPATH gets) and
        then grpc.aio, in a child of its own, one at a time; their reports
        go to stdout as they come, their figures are appended to FILE (JSON
        lines), and the table of everything in FILE is printed at the end.
        grpc.aio's runs import the first build's module for the version line.
        Run again with another --build and the same FILE to add a column.
    .venv/bin/python bench/python/budget_table.py print FILE [--columns 5973093,after,94793a7,b40fda0,grpc.aio]
        The table again, from FILE.

Rows: `budget`, the servers whose keep varies, late hand-backs before short
lives or slow answers, a server that gets faster (keep_few.py's
BUDGET_ROWS) and nginx overloaded (below); `wave`, the earlier rows that
must not get worse (keep_few.py's rows named in WAVE_ROWS, nginx reloads,
the TLS tunnel); `liveness`, liveness beside the budget (keep_few.py's
LIVENESS_ROWS, the rows named in LIVENESS_NAMED, and nginx with one request
per connection or a round trip, NGINX_LIVENESS_ROWS): restarts during a
burst, keep-few servers, keep-k proxies with callers back to back, a server
that claims and then refuses, connections that never acknowledge; of
those, `keep-few` only the keep-few servers'. `shapes`: server shapes seen
in the field (keep_few.py's SHAPE_ROWS and nginx reloaded with one request
per connection, or healthy with its PINGs and SETTINGS counted,
NGINX_SHAPE_ROWS): restarts decided late, a reload whose next connections
answer the probe and then turn the calls away, a late hand-back before
short-lived connections, connections reset under a call, a low stream
limit. `all`: every row once.

A cell of a keep_few.py row: answered/calls, request heads per call (mean),
most heads on one connection after the first, calls late (ended past their
deadline + 100 ms), calls processed twice, calls that failed unsent
while a call that began after them was answered, and calls passed over
(handed back, then failed by their deadline without going again while a
call handed back after them went again: the peer's record of arrivals).
A cell of an nginx row: calls answered per second (all in time), calls
processed but not answered in time (their answers came after the
deadline, or never), then late, processed twice and failed unsent as
above (passed over: not known behind nginx). A liveness row adds its own
figures (EXTRAS): when the last head came, connections, heads in all,
the most heads of one call, the most a window's further heads exceeded 32
+ 2 x calls kept, the rounds answered, what a connection was given before
its first answer, calls failed and failed early (their texts are listed
under the table), of those the calls that failed unavailable (this
client's "revizer unavailable", grpc.aio's UNAVAILABLE), those that failed
by their deadline, and the client's PINGs and empty SETTINGS frames (after
its first on a connection) per answered call. With several runs each
figure is shown as its range.
"""

import argparse
import collections
import json
import os
import pathlib
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import keep_few  # noqa: E402
from reconnect_peers import run_child  # noqa: E402

NGINX_BOUND = 180  # seconds past a run's own length that an nginx run may take
DEFAULT_COLUMNS = ("5973093", "after", "94793a7", "b40fda0", "grpc.aio")

# The earlier rows (keep_few.py's, by name) that must not get worse.
WAVE_ROWS = [
    *[f"{what}1024 at once, {rtt} ms round trip" for rtt in (0, 50, 100)
      for what in ("one hand-back at m = 1, then ", "a fresh client, ")],
    "one hand-back, PINGs never answered, then 256 at once, 7 s deadline",
    "one hand-back, PINGs answered 2 s late, then 256 at once, 7 s deadline",
    "one hand-back, connections living 2 s, PINGs 2 s late, 50 ms round trip, 64 at once",
    *[f"keep 1, answers 0.2-0.5 s, GOAWAY {when}, {callers} at once"
      for when in ("100 ms after the head", "with the answer") for callers in (256, 1024)],
    "20 calls, 1 cancelled, then GOAWAY(0)",
    "keep 1, answers, 256 callers at once",
    "keep 1, answers, 1024 callers at once, 7 s deadline",
    "keep 1, answers, 4096 callers at once, 7 s deadline",
]

NGINX_OVERLOAD = "--deadline-ms 2000 --seconds 20 --reload-every 0"
NGINX_BUDGET_ROWS = [
    ("nginx keepalive_requests 1, 64 callers, 50 ms round trip, answers in 0.5-1.5 s",
     f"nginx-reload --keepalive-requests 1 --in-flight 64 --delay-ms 25 --answer-ms 500-1500 {NGINX_OVERLOAD}"),
    ("nginx keepalive_requests 10, 1024 callers, 20 ms round trip, answers in 0.5-1.5 s",
     f"nginx-reload --keepalive-requests 10 --in-flight 1024 --delay-ms 10 --answer-ms 500-1500 {NGINX_OVERLOAD}"),
    ("nginx keepalive_requests 10, 1024 callers, answers 90 % in 20-60 ms, 10 % in 400-800 ms",
     f"nginx-reload --keepalive-requests 10 --in-flight 1024 --answer-ms 90:20-60,10:400-800 {NGINX_OVERLOAD}"),
]
NGINX_WAVE_ROWS = [
    ("nginx reloaded every 0.3 s, 64 in flight", "nginx-reload"),
    ("nginx reloaded every 0.3 s, 64 in flight, 50 ms round trip", "nginx-reload --delay-ms 25"),
    ("nginx TLS behind tinyproxy, keepalive_requests 100, 64 in flight", "tunnel-tls"),
]


# Liveness beside the budget: keep_few.py's LIVENESS_ROWS, these rows of
# keep_few.py by name, and nginx; each with the figures its cell adds.
KEEP_FEW_EXTRAS = ("connections",)
LIVENESS_NAMED = [
    *[(f"keep {keeps}, answers within 5 ms, {callers} at once", KEEP_FEW_EXTRAS)
      for keeps, callers in (("1-3 drawn per connection", 256), ("1-3 drawn per connection", 1024),
                             ("1, every 16th connection 2", 1024))],
    ("keep 1, answers, 256 callers at once", KEEP_FEW_EXTRAS),
    ("keep 1, answers, 1024 callers at once, 7 s deadline", KEEP_FEW_EXTRAS),
    ("keep 1, answers, 4096 callers at once, 7 s deadline", KEEP_FEW_EXTRAS),
    ("keeps alternating 2 and 3, GOAWAY 20 ms after the first extra head, 64 at once", ("heads",)),
    ("unread between keep-1 connections answering in 50-300 ms, 32 callers", ()),
    ("unread between keep-1 connections answering in 0.2-1.5 s, 32 callers", ()),
    ("20 calls, 5 cancelled, then GOAWAY(1)", ("given_before_first_answer",)),
]
NGINX_EXTRAS = ("failed", "failed_early")
NGINX_LIVENESS_ROWS = [
    *[(f"nginx keepalive_requests 1, reloaded every 0.3 s, {callers} callers for 30 s",
       f"nginx-reload --keepalive-requests 1 --in-flight {callers} --seconds 30") for callers in (64, 1024)],
    ("nginx keepalive_requests 1, 1024 callers, answers in 0.5-1.5 s, 7 s deadline",
     "nginx-reload --keepalive-requests 1 --in-flight 1024 --answer-ms 500-1500 --deadline-ms 7000 --seconds 20 "
     "--reload-every 0"),
    ("nginx keepalive_requests 10, reloaded every 0.3 s, 50 ms round trip, 64 callers for 30 s",
     "nginx-reload --keepalive-requests 10 --in-flight 64 --delay-ms 25 --seconds 30"),
]
# Server shapes: nginx reloaded with one request per connection (what fails
# unavailable at once, what fails by its deadline), and a healthy nginx with
# the client's probes counted in front of it.
NGINX_SHAPE_EXTRAS = ("failed", "failed_early", "failed_early_unavailable", "failed_by_deadline")
NGINX_SHAPE_ROWS = [
    *[(f"nginx keepalive_requests 1, reloaded every {every:g} s, {callers} callers for 30 s, 2 s deadline",
       f"nginx-reload --keepalive-requests 1 --reload-every {every} --in-flight {callers} --seconds 30 "
       "--deadline-ms 2000", NGINX_SHAPE_EXTRAS)
      for every in (0.15, 0.3) for callers in (1024, 64)],
    ("nginx keepalive_requests 1000, 1024 callers for 10 s, PINGs and SETTINGS counted",
     "nginx-reload --keepalive-requests 1000 --reload-every 0 --in-flight 1024 --seconds 10 --deadline-ms 2000 "
     "--count-frames", ("pings_per_answer", "settings_per_answer", *keep_few.UNAVAILABLE)),
]
EXTRAS = {**{name: extras for name, _, extras in keep_few.LIVENESS_ROWS}, **dict(LIVENESS_NAMED),
          **{name: NGINX_EXTRAS for name, _ in NGINX_LIVENESS_ROWS + NGINX_BUDGET_ROWS},
          **{name: extras for name, _, extras in keep_few.SHAPE_ROWS + NGINX_SHAPE_ROWS}}


def rows(which):
    """[(name, script, arguments)] of the chosen rows, each once."""
    by_name = dict(keep_few.ROWS)
    missing = [name for name in WAVE_ROWS + [name for name, _ in LIVENESS_NAMED] if name not in by_name]
    if missing:
        raise SystemExit(f"keep_few.py has no row {missing[0]!r}")
    chosen = []
    if which in ("budget", "all"):
        chosen += [(name, "keep_few.py", f"run {arguments}") for name, arguments in keep_few.BUDGET_ROWS]
        chosen += [(name, "real_peers.py", arguments) for name, arguments in NGINX_BUDGET_ROWS]
    if which in ("wave", "all"):
        chosen += [(name, "keep_few.py", f"run {by_name[name]}") for name in WAVE_ROWS]
        chosen += [(name, "real_peers.py", arguments) for name, arguments in NGINX_WAVE_ROWS]
    if which in ("liveness", "keep-few", "all"):
        named = [(name, "keep_few.py", f"run {by_name[name]}") for name, _ in LIVENESS_NAMED]
        new = [(name, "keep_few.py", f"run {arguments}") for name, arguments, _ in keep_few.LIVENESS_ROWS]
        nginx = [(name, "real_peers.py", arguments) for name, arguments in NGINX_LIVENESS_ROWS]
        liveness = new + named + nginx
        if which == "keep-few":
            liveness = [row for row in liveness if EXTRAS.get(row[0]) == KEEP_FEW_EXTRAS]
        chosen += liveness
    if which in ("shapes", "all"):
        chosen += [(name, "keep_few.py", f"run {arguments}") for name, arguments, _ in keep_few.SHAPE_ROWS]
        chosen += [(name, "real_peers.py", arguments) for name, arguments, _ in NGINX_SHAPE_ROWS]
    return list({row[0]: row for row in chosen}.values())


def bound(script, arguments):
    if script == "keep_few.py":
        return keep_few.CHILD_BOUND
    words = arguments.split()
    seconds = float(words[words.index("--seconds") + 1]) if "--seconds" in words else 60
    return seconds + NGINX_BOUND


def run_table(args):
    builds = [build.partition("=")[::2] for build in args.build]
    columns = [(name, path, "ours") for name, path in builds]
    if args.grpc_aio:
        columns.append(("grpc.aio", builds[0][1], "grpc.aio"))
    worst = 0
    with tempfile.TemporaryDirectory(prefix="budget-table-") as directory:
        figures_file = pathlib.Path(directory) / "figures.jsonl"
        for name, script, arguments in rows(args.rows):
            if args.only and args.only not in name:
                continue
            for run in range(args.runs):
                for column, path, client in columns:
                    print(f"== {name} | {column} | run {run + 1} of {args.runs}: {script} {arguments}", flush=True)
                    os.environ["PYTHONPATH"] = str(pathlib.Path(path).resolve())
                    figures_file.unlink(missing_ok=True)
                    status = run_child([sys.executable, str(HERE / script), *arguments.split(), "--clients", client,
                                        "--figures", str(figures_file)], bound(script, arguments))
                    worst = max(worst, status)
                    if not figures_file.exists():
                        continue  # the harness failed: its output says why
                    with open(args.results, "a", encoding="utf-8") as out:
                        for line in figures_file.read_text().splitlines():
                            out.write(json.dumps({"row": name, "column": column, "run": run,
                                                  **json.loads(line)}) + "\n")
    print_table(args.results, DEFAULT_COLUMNS)
    return worst


def span(values, precision=0):
    low, high = min(values), max(values)
    return f"{low:.{precision}f}" if f"{low:.{precision}f}" == f"{high:.{precision}f}" else \
        f"{low:.{precision}f}-{high:.{precision}f}"


EXTRA_LABELS = {
    "last_head_s": lambda text: f"last head {text} s", "connections": lambda text: f"{text} connections",
    "heads": lambda text: f"{text} heads", "heads_max_call": lambda text: f"one call read {text} times",
    "budget_excess": lambda text: f"excess {text}", "further_heads": lambda text: f"{text} further heads",
    "given_before_first_answer": lambda text: f"given {text} before its first answer",
    "failed": lambda text: f"{text} failed", "failed_early": lambda text: f"{text} early",
    "failed_early_unavailable": lambda text: f"{text} unavailable early",
    "failed_by_deadline": lambda text: f"{text} by deadline",
    "pings_per_answer": lambda text: f"{text} PINGs per answer",
    "settings_per_answer": lambda text: f"{text} empty SETTINGS per answer",
}
PRECISION = {"last_head_s": 1, "pings_per_answer": 3, "settings_per_answer": 3}


def rounds_answered(rounds):
    """The rounds (from 1) in which any call was answered, as ranges."""
    answered = [i + 1 for i, count in enumerate(rounds) if count]
    parts, start = [], None
    for i, number in enumerate(answered):
        start = number if start is None else start
        if i + 1 == len(answered) or answered[i + 1] != number + 1:
            parts.append(str(start) if start == number else f"{start}-{number}")
            start = None
    return "rounds " + (",".join(parts) if parts else "none") + " answered"


def extra(key, values):
    if key == "answered_by_round":
        return " / ".join(dict.fromkeys(rounds_answered(rounds) for rounds in values))
    values = [value for value in values if value is not None]
    if not values:
        return ""
    return EXTRA_LABELS[key](span(values, PRECISION.get(key, 0)))


def cell(results, extras=()):
    if not results:
        return ""
    keys = dict.fromkeys(key for result in results for key in result if key not in ("row", "column", "run"))
    figures = {key: [result.get(key) for result in results] for key in keys}
    figures["failed"] = [result["calls"] - result["answered"] for result in results]
    passed_over = [value for value in figures.get("failed_passed_over", []) if value is not None]
    tail = [span(figures["late"]), span(figures["processed_twice"]), span(figures["failed_unsent_later_answered"]),
            span(passed_over) if passed_over else "–"]
    if "answered_per_second" in figures:
        head = [f"{span(figures['answered_per_second'], 1)}/s", span(figures["processed_not_answered"])]
    else:
        head = [f"{span(figures['answered'])}/{span(figures['calls'])}", span(figures["heads_per_call"], 2),
                span(figures["heads_max_connection"])]
    added = [text for key in extras if key in figures and (text := extra(key, figures[key]))]
    return " · ".join(head + tail) + (f" ({', '.join(added)})" if added else "")


def print_table(results_file, preferred):
    results = [json.loads(line) for line in pathlib.Path(results_file).read_text().splitlines() if line.strip()]
    seen = list(dict.fromkeys(result["column"] for result in results))
    columns = [column for column in preferred if column in seen]
    columns += [column for column in seen if column not in preferred]
    cells = collections.defaultdict(list)
    for result in results:
        cells[result["row"], result["column"]].append(result)
    print("keep_few rows: answered/calls · heads per call · most heads on a connection after the first · late · "
          "processed twice · failed unsent while a later call was answered · failed passed over by a later hand-back")
    print("nginx rows: answered in time per second · processed but not answered in time · late · processed twice · "
          "failed before the backend saw them while a later call was answered · – (passed over: not known)")
    print("(in brackets: the row's own figures)")
    print()
    print("| row | " + " | ".join(columns) + " |")
    print("|---|" + "---|" * len(columns))
    order = list(dict.fromkeys(result["row"] for result in results))
    for row in order:
        print(f"| {row} | " + " | ".join(cell(cells[row, column], EXTRAS.get(row, ())) for column in columns) + " |")
    early = collections.defaultdict(list)  # (row, column, text) -> the count of each run that had it
    for row in order:
        for column in columns:
            for result in cells[row, column]:
                for text, count in result.get("failed_early_texts", {}).items():
                    early[row, column, text].append(str(count))
    if early:
        print()
        print("Calls failed before their deadline, by text (the count of each run that had them):")
        for (row, column, text), counts in early.items():
            print(f"  {row} | {column}: {', '.join(counts)} x {text}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="mode", required=True)
    p = sub.add_parser("run", help="run the rows and print the table")
    p.add_argument("--build", action="append", required=True, help="NAME=PYTHONPATH of a build's python_pkg")
    p.add_argument("--no-grpc-aio", dest="grpc_aio", action="store_false", help="no grpc.aio column")
    p.add_argument("--rows", choices=("budget", "wave", "liveness", "keep-few", "shapes", "all"), default="budget")
    p.add_argument("--only", help="only the rows whose name holds this text")
    p.add_argument("--runs", type=int, default=1)
    p.add_argument("--results", required=True, help="the JSON lines file the figures are appended to")
    p = sub.add_parser("print", help="the table of a results file")
    p.add_argument("results")
    p.add_argument("--columns", default=",".join(DEFAULT_COLUMNS), help="the columns' order")
    args = parser.parse_args()
    if args.mode == "print":
        print_table(args.results, args.columns.split(","))
        return 0
    return run_table(args)


if __name__ == "__main__":
    sys.exit(main())
