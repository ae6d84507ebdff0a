"""The load and the report of bench/python/real_peers.py: callers that make
calls back to back through this client or through grpc.aio, a compact log
of every call, and one printer of the figures."""

import array
import asyncio
import collections
import contextlib
import itertools
import os
import pathlib
import re
import time

from call_log import CallLog

PROXY_VARIABLES = ("https_proxy", "http_proxy", "all_proxy", "no_proxy")
TOKEN = "bench-token"
SLACK = 0.1  # a call that ends later than its bound and this is late
AT_ONCE = 0.01  # a call that fails within this of its start failed at once


def event_id(number):
    return f"call-{number}"


def number_of(event_id_text):
    """The call number of one of our event ids, None for any other."""
    prefix, _, digits = event_id_text.partition("-")
    return int(digits) if prefix == "call" and digits.isdigit() else None


def prepare_environment(deadline_ms, config_dir, proxy_port=None, ca_file=None):
    """The configuration the client reads when it is made: the call deadline,
    no env file of the user's, no proxy but the given one, the test CA."""
    os.environ["TAVIMOR_REVIZER_ADJUDICATES_TIMEOUT_MS"] = str(deadline_ms)
    os.environ["TAVIMOR_USER_CONFIG_DIR"] = str(config_dir)
    for name in PROXY_VARIABLES:
        os.environ.pop(name, None)
        os.environ.pop(name.upper(), None)
    if proxy_port is not None:
        os.environ["https_proxy"] = f"http://127.0.0.1:{proxy_port}"
    if ca_file is not None:
        os.environ["SSL_CERT_FILE"] = str(ca_file)


# --- the clients: each gives `call(number)`, an awaitable of one call --------


@contextlib.asynccontextmanager
async def our_client(endpoint):
    from client_support import event
    from tavimor_revizer_client import RevizerClient

    client = await asyncio.wait_for(RevizerClient.connect(endpoint, TOKEN), 30)
    try:
        yield lambda number: client.adjudicate(event("real-peers", event_id=event_id(number)))
    finally:
        del client  # its connection closes with its last reference


@contextlib.asynccontextmanager
async def grpc_aio_client(port, deadline_s, ca_file=None):
    """Plain HTTP/2 straight to the port; with `ca_file`, TLS trusting it
    and through the proxy that prepare_environment put in https_proxy. It
    sends the request our_client sends (same_request.py)."""
    import grpc

    from revizer_stubs import pb2_grpc
    from same_request import requests_like_ours

    if ca_file is None:
        channel = grpc.aio.insecure_channel(f"127.0.0.1:{port}", options=[("grpc.enable_http_proxy", 0)])
    else:
        credentials = grpc.ssl_channel_credentials(root_certificates=pathlib.Path(ca_file).read_bytes())
        channel = grpc.aio.secure_channel(f"127.0.0.1:{port}", credentials)
    stub = pb2_grpc.RevizerServiceStub(channel)

    request = await requests_like_ours("real-peers", event_id)

    def call(number):
        return stub.Adjudicates(request(number), timeout=deadline_s)

    try:
        yield call
    finally:
        await asyncio.wait_for(channel.close(), 10)


def error_text(error, ports=()):
    """The error as a line that does not change from run to run: port
    numbers become <port>."""
    code = getattr(error, "code", None)
    if callable(code) and hasattr(error, "details"):
        text = f"{code().name}: {error.details()}"
    else:
        text = f"{type(error).__name__}: {error}"
    text = re.sub(r"(127\.0\.0\.1|localhost|\])\s*:\s*\d+", r"\1:<port>", text)
    for port in ports:
        text = re.sub(rf"\b{port}\b", "<port>", text)
    return text


# --- the load -------------------------------------------------------------


class NumberedCallLog(CallLog):
    """The call log, with each call's number (its event id)."""

    def __init__(self):
        super().__init__()
        self.numbers = array.array("q")

    def add(self, number, start, end, error):
        self.numbers.append(number)
        super().add(start, end, error)

    def indices(self, since=None):
        """The calls (their indices) in the order they ended; with `since`,
        only those that started then or later."""
        chosen = range(len(self)) if since is None else (i for i in range(len(self)) if self.starts[i] >= since)
        return sorted(chosen, key=self.ends.__getitem__)


async def logged_call(log, call, number, bound, given_up, ports=()):
    """Call `number`, awaited for at most `bound` seconds (then cancelled and
    logged as `given_up`), into `log`."""
    start = time.monotonic()
    error = None
    try:
        await asyncio.wait_for(call(number), bound)
    except TimeoutError:
        error = given_up
    except Exception as failure:  # noqa: BLE001 - every failure is a figure
        error = error_text(failure, ports)
    log.add(number, start, time.monotonic(), error)


async def drive(call, callers, until, bound, given_up, ports=(), calls=None):
    """`callers` tasks each make calls back to back until `until()` (a
    monotonic time, which may move), or until `calls` calls have begun; each
    call is awaited for at most `bound` seconds, after which it is cancelled
    and logged as `given_up`."""
    log = NumberedCallLog()
    numbers = itertools.count()

    async def caller():
        while time.monotonic() < until():
            number = next(numbers)
            if calls is not None and number >= calls:
                return
            await logged_call(log, call, number, bound, given_up, ports)

    pending = {asyncio.ensure_future(caller()) for _ in range(callers)}
    try:
        # A caller's last call starts before the end and is bounded: the
        # callers end within `bound` of it (`until()` may move meanwhile).
        while pending and time.monotonic() < until() + bound + 5:
            _, pending = await asyncio.wait(pending, timeout=1)
    finally:
        for task in pending:
            task.cancel()
        if pending:
            await asyncio.wait(pending, timeout=5)
    return log


async def every(seconds, action, until):
    """Calls `action()` every `seconds` until `until()`; returns how often."""
    count = 0
    while time.monotonic() + seconds < until():
        await asyncio.sleep(seconds)
        action()
        count += 1
    return count


# --- the report -----------------------------------------------------------


def failure_bursts(log, order):
    """(bursts, calls, seconds): how many runs of failed calls there were in
    the order calls ended, and the longest one's calls and time from its
    first call's start to its last one's end."""
    bursts, best, run, first = 0, (0, 0.0), 0, 0.0
    for i in order:
        if log.errors[i] == 0:
            run = 0
            continue
        if run == 0:
            bursts += 1
            first = log.starts[i]
        run += 1
        if run > best[0]:
            best = (run, log.ends[i] - first)
    return bursts, *best


def report(title, log, bound_s, processed=None, since=None, indent="  "):
    """Prints the figures of the calls in `log` (those that started at
    `since` or later): calls ok, failed by error, the longest burst of
    failures, the calls late past `bound_s` and SLACK, and, given the peer's
    own record {event id: times processed}, how that matches the client's.
    Returns the calls reported ok that the peer never processed (a fault of
    the harness, not of the client)."""
    order = log.indices(since)
    total = len(order)
    ok = sum(1 for i in order if log.errors[i] == 0)

    def share(count):
        return f" ({100 * count / total:.2f} %)" if total else ""

    print(f"{title}: {total} calls, {ok} ok{share(ok)}, {total - ok} failed{share(total - ok)}")
    failures = collections.Counter(log.error(i) for i in order if log.errors[i] != 0)
    for text, count in sorted(failures.items(), key=lambda item: (-item[1], item[0])):
        print(f"{indent}{count:8d} x {text}")
    at_once = sum(1 for i in order if log.errors[i] != 0 and log.ends[i] - log.starts[i] < AT_ONCE)
    print(f"{indent}failed at once (within {AT_ONCE * 1000:.0f} ms of their start): {at_once}")
    bursts, calls, seconds = failure_bursts(log, order)
    print(f"{indent}bursts of failures: {bursts}, the longest {calls} calls over {seconds:.2f} s")
    limit = bound_s + SLACK
    late = [log.ends[i] - log.starts[i] for i in order if log.ends[i] - log.starts[i] > limit]
    worst = f" (worst {max(late) * 1000:.0f} ms)" if late else ""
    print(f"{indent}late (ended more than {limit * 1000:.0f} ms after they started): {len(late)}{worst}")
    if processed is None:
        return 0
    chosen = {log.numbers[i]: log.errors[i] == 0 for i in order}
    times = {}
    for text, count in processed.items():
        number = number_of(text)
        if number in chosen:
            times[number] = count
    twice = sum(1 for count in times.values() if count > 1)
    failed_processed = sum(1 for number in times if not chosen[number])
    ok_unprocessed = sum(1 for number, answered in chosen.items() if answered and number not in times)
    print(f"{indent}peer processed {len(times)} of these calls ({sum(times.values())} times); client ok {ok}")
    print(f"{indent}processed more than once: {twice}; processed but reported failed: {failed_processed}")
    if ok_unprocessed:
        print(f"{indent}HARNESS: {ok_unprocessed} calls reported ok that the peer never processed")
    return ok_unprocessed
