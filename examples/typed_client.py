"""A typed client script, as a new user writes one: two kinds of event, one
call and a batch, a branch on the decision and the errors handled. It passes
mypy --strict and basedpyright's strict mode (tests/python/test_stubs.py).

    python examples/typed_client.py [ENDPOINT]

The endpoint and the token come from the configuration when not given
(README, "Configure").
"""

import asyncio
import sys
from collections import Counter

from tavimor_revizer_client import (
    Adjudicated,
    Agent,
    Decision,
    Event,
    FileOperation,
    RevizerClient,
    ShellCommand,
)
from tavimor_revizer_client_typing import EventLike, EventPayload


def next_step(verdict: Adjudicated) -> str:
    # The enumerations are not enum.Enum: no checker can see these three
    # cases as all of them, hence the closing wildcard (README, "Enumerations").
    match verdict.decision:
        case Decision.ALLOW:
            return "run it"
        case Decision.DENY:
            return verdict.deny_message("Blocked by policy")
        case Decision.ESCALATE:
            return "ask a human"
        case _:
            raise AssertionError(f"unknown decision {verdict.decision!r}")


def events(agent: Agent) -> list[Event]:
    payloads: list[EventPayload] = [
        ShellCommand("rm -rf build/", working_dir="/work/app"),
        FileOperation.write("/work/app/notes.md", "done"),
    ]
    return [Event(agent, "trajectory-1", payload) for payload in payloads]


async def main(endpoint: str | None) -> int:
    try:
        if endpoint is None:
            client = await RevizerClient.connect_default()
        else:
            client = await RevizerClient.connect(endpoint, "my-api-token")
        agent = Agent("agent-1", "anthropic", platform="claude-code")
        steps = events(agent)
        verdict = await client.adjudicate(steps[0])
        reason: str = verdict.reason or "no reason given"
        print(f"{steps[0].event_type}: {verdict.decision} ({reason}) -> {next_step(verdict)}")
        # A verdict read back from its stored form is the same verdict.
        stored = Adjudicated.from_dict(verdict.to_dict())
        if stored != verdict:
            raise AssertionError("the stored verdict differs")
        batch: list[EventLike] = [*steps, steps[0].to_json()]
        verdicts = await client.adjudicates(batch)
    except (ValueError, RuntimeError) as error:  # an unusable event; a failed connection or call
        print(f"failed: {error}", file=sys.stderr)
        return 1
    # Decisions are unhashable: count them by their text.
    counts = Counter(str(v.decision) for v in verdicts)
    print(", ".join(f"{n} {decision}" for decision, n in counts.items()))
    return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main(sys.argv[1] if len(sys.argv) > 1 else None)))
