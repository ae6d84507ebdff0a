"""Peers that keep a connection open but take none of our request bytes: one
that stops reading its socket while it sends a PING every second, one that
reads and answers PINGs but grants no flow-control window. The client drops
such a connection (a timed-out call's PING goes unanswered, or no request
byte could be sent for the bound) and later calls reach a new, healthy one.
A server that is only slow keeps its connection."""

import asyncio
import math
import struct
import time

import h2.settings
import pytest

from client_support import DEBUG_INTERPRETER, SANITIZED, client_for, event, run
from h2_peer import H2Peer, Script
from peer_answers import answer_bytes, behaviour_of
from revizer_stubs import pb2
from tavimor_revizer_client import ToolCall

# The progress bound and the ping bound, shortened through the test hooks;
# wider where the in-process peer runs several times slower, so that a
# healthy connection's peer, kept from reading by a busy core, is not taken
# for a stalled one.
BOUND_MS = 1000 if SANITIZED or DEBUG_INTERPRETER else 300
# As the client writes a bound in its messages: whole seconds in seconds.
BOUND_TEXT = f"{BOUND_MS // 1000} s" if BOUND_MS % 1000 == 0 else f"{BOUND_MS} ms"
WIDEST_WINDOW = 2**31 - 1


@pytest.fixture
def short_bounds(monkeypatch):
    monkeypatch.setenv("_TAVIMOR_TEST_PROGRESS_BOUND_MS", str(BOUND_MS))
    monkeypatch.setenv("_TAVIMOR_TEST_PING_TIMEOUT_MS", str(BOUND_MS))


def deadline(monkeypatch, ms):
    monkeypatch.setenv("TAVIMOR_REVIZER_ADJUDICATES_TIMEOUT_MS", str(ms))


def wait_for(condition, seconds=5.0):
    async def poll():
        for _ in range(int(seconds / 0.02)):
            if condition():
                return True
            await asyncio.sleep(0.02)
        return condition()

    return asyncio.run(poll())


def outcomes(client, events):
    """Every call at once; each outcome is the answer or the exception."""

    async def all_calls():
        return await asyncio.gather(*(client.adjudicate(e) for e in events), return_exceptions=True)

    return asyncio.run(all_calls())


def stop_reading(conn):
    """The peer reads nothing from here on and sends a PING every second."""
    conn.pause_reading()

    async def pings():
        while not conn.closed:
            await conn.ping()
            await asyncio.sleep(1)

    conn.spawn(pings())


class WideOpen(Script):
    """Grants the widest windows, so that only the socket holds requests back."""

    settings = {h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: WIDEST_WINDOW}

    async def on_connection(self, conn):
        conn.h2.increment_flow_control_window(WIDEST_WINDOW - 65535)
        await conn.drain()


def large_event(mib):
    return event(payload=ToolCall("write", {"text": "x" * (mib << 20)}, call_id="call-large"))


def test_peer_that_stops_reading_but_pings_is_dropped_after_a_timed_out_call(short_bounds, monkeypatch):
    # Longer than the peer's PING interval: one of its PINGs arrives while the call waits.
    deadline(monkeypatch, 1500)
    with H2Peer(Script) as peer:
        client = client_for(peer)
        assert run(lambda: client.adjudicate(event()))
        peer.call(stop_reading, peer.connections[0])
        # Small requests fit in the socket's buffers: the call times out, and
        # its PING goes unanswered though the peer keeps pinging.
        with pytest.raises(RuntimeError, match="Timeout expired"):
            run(lambda: client.adjudicate(event()))
        assert wait_for(lambda: peer.connections[0].closed), "the client hangs up"
        answers = outcomes(client, [event() for _ in range(5)])
        assert all(not isinstance(a, BaseException) for a in answers), answers
        assert len(peer.connections) == 2


def test_peer_that_stops_reading_and_fills_the_socket_is_replaced(short_bounds, monkeypatch):
    # A deadline far beyond the bound: the stall is found while the calls still wait.
    deadline(monkeypatch, 5000)
    with H2Peer(WideOpen) as peer:
        client = client_for(peer)
        assert run(lambda: client.adjudicate(event()))
        peer.call(stop_reading, peer.connections[0])
        # More than the socket buffers hold: the write stops moving.
        answers = outcomes(client, [large_event(1) for _ in range(20)])
        failures = [a for a in answers if isinstance(a, BaseException)]
        assert failures, "the calls that went out on the stalled connection fail"
        for failure in failures:
            assert str(failure) == (
                "Adjudication failed: revizer unavailable: connection stalled: no request byte could be sent "
                f"for {BOUND_TEXT} (the server reads nothing)"
            )
        # The calls that waited for a stream went out on a new connection, as do later ones.
        assert len(failures) < len(answers)
        answers = outcomes(client, [event() for _ in range(5)])
        assert all(not isinstance(a, BaseException) for a in answers), answers
        assert len(peer.connections) == 2


class NoWindowUntilHealed(Script):
    """Reads everything and answers PINGs (the h2 library does), but grants
    no stream window to connections opened before the test heals the peer."""

    def __init__(self, peer):
        super().__init__(peer)
        self.settings = {} if peer.healed else {h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: 0}


def test_peer_that_grants_no_window_is_replaced(short_bounds, monkeypatch):
    deadline(monkeypatch, 5000)
    with H2Peer(NoWindowUntilHealed) as peer:
        peer.healed = False
        client = client_for(peer)
        assert wait_for(lambda: len(peer.connections) == 1)
        peer.healed = True  # the open connection stays windowless
        with pytest.raises(RuntimeError) as raised:
            run(lambda: client.adjudicate(event()))
        assert str(raised.value) == (
            "Adjudication failed: revizer unavailable: connection stalled: no request byte could be sent "
            f"for {BOUND_TEXT} (the server keeps its flow-control window closed)"
        )
        answers = outcomes(client, [event() for _ in range(5)])
        assert all(not isinstance(a, BaseException) for a in answers), answers
        assert len(peer.connections) == 2


class FirstConnectionGrantsNothing(Script):
    """The first connection reads everything and answers (PINGs too, unless
    `pings_answered` is off) but gives no read byte back as window: once
    its 64 KiB are used up, request bytes wait for good. Later connections
    behave."""

    pings_answered = True

    def __init__(self, peer):
        super().__init__(peer)
        self.grants_window = getattr(peer, "windowless_given", False)
        peer.windowless_given = True
        if not self.grants_window and not self.pings_answered:
            self.ping_ack_delay = math.inf


class NoPingAnswers(FirstConnectionGrantsNothing):
    pings_answered = False


def calls_until_answered_elsewhere(peer, client, make_event, limit_s):
    """Calls two at a time until one is answered on a later connection; the
    calls that failed before, and the seconds from the first failure."""

    async def calls():
        failed, first_failure = 0, None
        until = time.monotonic() + limit_s
        while time.monotonic() < until:
            answers = await asyncio.gather(*(client.adjudicate(make_event()) for _ in range(2)),
                                           return_exceptions=True)
            errors = [a for a in answers if isinstance(a, BaseException)]
            if errors and first_failure is None:
                first_failure = time.monotonic()
            failed += len(errors)
            if len(errors) < len(answers) and len(peer.connections) > 1:
                return failed, time.monotonic() - (first_failure or time.monotonic())
        return failed, None

    return asyncio.run(calls())


# A bound of ten looks' periods, each longer than a fifth of it: a call's
# deadline spans two looks, and a look often falls between one pair of calls
# and the next, when no request waits.
WINDOW_BOUND_MS = 2000 if SANITIZED or DEBUG_INTERPRETER else 1000


@pytest.mark.parametrize(
    "script, warm_up, event_bytes",
    [(FirstConnectionGrantsNothing, True, 30_000), (FirstConnectionGrantsNothing, False, 100_000),
     (NoPingAnswers, True, 30_000)],
    ids=["window used up after answers", "window used up by the first request", "PINGs unanswered"],
)
def test_connection_that_never_grants_window_again_is_replaced_whatever_the_deadlines(
        monkeypatch, script, warm_up, event_bytes):
    monkeypatch.setenv("_TAVIMOR_TEST_PROGRESS_BOUND_MS", str(WINDOW_BOUND_MS))
    monkeypatch.setenv("_TAVIMOR_TEST_PING_TIMEOUT_MS", str(WINDOW_BOUND_MS))
    # Calls end long before the bound, and new ones take their place: the
    # connection still moves no request byte, and that is what is bounded.
    deadline(monkeypatch, WINDOW_BOUND_MS // 5)
    payload = ToolCall("write", {"text": "x" * event_bytes}, call_id="call-large")
    with H2Peer(script) as peer:
        client = client_for(peer)
        if warm_up:
            # An answer uses some of the window first (a busy core may make a try outlast the short deadline).
            assert any(not isinstance(a, BaseException) for a in (outcomes(client, [event()])[0] for _ in range(5)))
        failed, recovered_after = calls_until_answered_elsewhere(
            peer, client, lambda: event(payload=payload), limit_s=10 * WINDOW_BOUND_MS / 1000)
        assert recovered_after is not None, f"not replaced, {failed} calls failed"
        assert peer.connections[0].closed
        answers = outcomes(client, [event() for _ in range(5)])
        assert all(not isinstance(a, BaseException) for a in answers), answers


class AnswersAfter(Script):
    """Answers every request after 1.5 s: all of it was read long before."""

    async def on_request(self, conn, request):
        await asyncio.sleep(1.5)
        await conn.answer_grpc(request)


class LargeAnswerSlowly(Script):
    """Sends a 6 MiB answer 256 KiB at a time, 50 ms apart: our only writes
    meanwhile are window updates."""

    async def on_request(self, conn, request):
        message = pb2.AdjudicatesRequest.FromString(request.body[5:])
        answer = answer_bytes(message, behaviour_of(message))
        framed = b"\x00" + struct.pack(">I", len(answer)) + answer
        await conn.send_headers(request.stream_id, [(":status", "200"), ("content-type", "application/grpc")])
        for start in range(0, len(framed), 256 * 1024):
            await conn.send_data(request.stream_id, framed[start : start + 256 * 1024])
            await asyncio.sleep(0.05)
        await conn.send_headers(request.stream_id, [("grpc-status", "0")], end_stream=True)


@pytest.mark.parametrize(
    "script, trajectory",
    [(AnswersAfter, "trajectory-1"), (LargeAnswerSlowly, f"behave:answer-size:{6 << 20}")],
    ids=["answers after 1.5 s", "large answers on a slow link"],
)
def test_slow_server_keeps_its_connection(short_bounds, monkeypatch, script, trajectory):
    deadline(monkeypatch, 7000)
    with H2Peer(script) as peer:
        client = client_for(peer)
        answers = outcomes(client, [event(trajectory) for _ in range(4)])
        assert all(not isinstance(a, BaseException) for a in answers), answers
        assert len(peer.connections) == 1
