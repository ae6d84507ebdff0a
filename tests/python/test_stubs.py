"""The module's type stubs, as a type checker reads them: the stub package
tavimor_revizer_client-stubs that the build writes from the class
descriptions. mypy's stubtest finds them consistent with the built module
and finds a stub that drifts from it; the demo and a small client script
pass mypy --strict, and mistyped uses of the same script fail it with
mypy's message. mypy runs are the slow part: one stubtest run each for the
module and the drifted copy, one mypy run for every script, sharing a cache
in the build directory."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

import tavimor_revizer_client

ROOT = pathlib.Path(__file__).resolve().parents[2]
STUB_PACKAGE = pathlib.Path(tavimor_revizer_client.__file__).parent / "tavimor_revizer_client-stubs"
RUN_TIMEOUT = 600  # seconds for one mypy run; a cold one takes a few


@pytest.fixture(scope="module")
def mypy_config(tmp_path_factory):
    """A config of the suite's own (no user or project config read), its
    cache under the build directory when there is one."""
    build = os.environ.get("REVIZER_BUILD_DIR")
    cache = pathlib.Path(build) / "mypy-cache" if build else tmp_path_factory.mktemp("mypy-cache")
    config = tmp_path_factory.mktemp("mypy-config") / "mypy.ini"
    config.write_text(f"[mypy]\ncache_dir = {cache}\n")
    return config


def run_mypy(config, *args, mypy_path=None):
    env = dict(os.environ)
    env.pop("MYPYPATH", None)
    if mypy_path is not None:
        env["MYPYPATH"] = str(mypy_path)
    return subprocess.run([sys.executable, "-m", *args], capture_output=True, text=True, env=env, cwd=config.parent,
                          timeout=RUN_TIMEOUT)


def stubtest(config, *args, mypy_path=None):
    return run_mypy(config, "mypy.stubtest", "tavimor_revizer_client", "--mypy-config-file", str(config), *args,
                    mypy_path=mypy_path)


def test_the_stub_package_is_beside_the_module():
    assert sorted(path.name for path in STUB_PACKAGE.iterdir()) == ["__init__.pyi"]


def test_stubtest_finds_the_stubs_consistent_with_the_module(mypy_config):
    # No allowlist: every name stubtest compares is visible to it at run time.
    result = stubtest(mypy_config)
    assert (result.returncode, result.stdout.strip()) == (0, "Success: no issues found in 1 module"), result.stderr


def replace_in_class(text, class_name, old, new):
    """`text` with `old` replaced by `new` inside the body of `class_name`."""
    match = re.search(rf"^class {class_name}:\n(?:(?:    .*)?\n)*", text, re.MULTILINE)
    assert match and old in match.group(0), (class_name, old)
    return text[:match.start()] + match.group(0).replace(old, new, 1) + text[match.end():]


# How a hand-kept stub drifts from the module, and what stubtest says.
DRIFTS = [
    # A field the module has and the stub lacks (a row added to a description
    # without the stub following it).
    ("Adjudicated", "    @property\n    def reason(self) -> str | None: ...\n", "",
     "tavimor_revizer_client.Adjudicated.reason is not present in stub"),
    ("Decision", "    ESCALATE: ClassVar[Decision]\n", "",
     "tavimor_revizer_client.Decision.ESCALATE is not present in stub"),
    # A parameter and a method the stub has and the module lacks.
    ("Agent", "card: AgentCard | None = None", "card: AgentCard | None = None, team: str | None = None",
     'tavimor_revizer_client.Agent.__new__ is inconsistent, runtime does not have parameter "team"'),
    ("Event", "    def to_json(self) -> str: ...\n",
     "    def to_json(self) -> str: ...\n    def to_yaml(self) -> str: ...\n",
     "tavimor_revizer_client.Event.to_yaml is not present at runtime"),
    # A keyword-only parameter the stub takes by position.
    ("Tool", "parameters: Sequence[Parameter],\n        *,\n        id: str | None = None,",
     "parameters: Sequence[Parameter],\n        id: str | None = None,\n        *,",
     'tavimor_revizer_client.Tool.__new__ is inconsistent, stub parameter "id" is not keyword-only'),
]


def test_stubtest_finds_a_stub_that_drifts_from_the_module(mypy_config, tmp_path):
    text = (STUB_PACKAGE / "__init__.pyi").read_text()
    for class_name, old, new, _ in DRIFTS:
        text = replace_in_class(text, class_name, old, new)
    # A stub on the search path comes before the installed stub package.
    (tmp_path / "tavimor_revizer_client.pyi").write_text(text)
    result = stubtest(mypy_config, "--concise", mypy_path=tmp_path)
    assert result.returncode == 1, result.stdout + result.stderr
    assert set(result.stdout.splitlines()) == {message for *_, message in DRIFTS}


# A client, an event and a verdict, typed; each case below changes one line.
SCRIPT = '''\
import asyncio

from tavimor_revizer_client import Adjudicated, Agent, Decision, Event, RevizerClient, ShellCommand


async def check(client: RevizerClient) -> list[str]:
    agent = Agent("agent-1", "anthropic", platform="claude-code")
    event = Event(agent, "trajectory-1", ShellCommand("rm -rf build/"))
    verdict: Adjudicated = await client.adjudicate(event)
    messages = []
    if verdict.decision != Decision.ALLOW:
        messages.append(verdict.deny_message("Blocked by policy"))
    verdicts = await client.adjudicates([event, event.to_dict(), event.to_json()])
    return messages + [str(v.decision) for v in verdicts] + [verdict.reason or ""]


async def main() -> None:
    client = await RevizerClient.connect_default()
    print(await check(client))


if __name__ == "__main__":
    asyncio.run(main())
'''

# (case, line as written, line as mistyped, the line mypy reports, its message)
MISTYPED = [
    ("str_for_event_payload", 'Event(agent, "trajectory-1", ShellCommand("rm -rf build/"))',
     'Event(agent, "trajectory-1", "rm -rf build/")', None,
     'error: Argument 3 to "Event" has incompatible type "str"; expected "ToolCall | ShellCommand | '),
    ("missing_await", "verdict: Adjudicated = await client.adjudicate(event)",
     "verdict = client.adjudicate(event)", "if verdict.decision != Decision.ALLOW:",
     'error: "Future[Adjudicated]" has no attribute "decision"  [attr-defined]'),
    ("misspelt_keyword", 'platform="claude-code"', 'platfrom="claude-code"', None,
     'error: Unexpected keyword argument "platfrom" for "Agent"; did you mean "platform"?  [call-arg]'),
    ("misspelt_member", "Decision.ALLOW", "Decision.ALOW", None,
     'error: "type[Decision]" has no attribute "ALOW"  [attr-defined]'),
    ("optional_reason", '[verdict.reason or ""]', "[verdict.reason]", None,
     'error: List item 0 has incompatible type "str | None"; expected "str"  [list-item]'),
    ("int_for_event", "[event, event.to_dict(), event.to_json()]", "[event, event.to_dict(), 42]", None,
     'error: List item 2 has incompatible type "int"; expected '),
]


@pytest.fixture(scope="module")
def checked_scripts(mypy_config, tmp_path_factory):
    """mypy --strict over the demo, the script and its mistyped cases, in one
    run: the output lines by file name."""
    scripts = tmp_path_factory.mktemp("typed-scripts")
    (scripts / "client_script.py").write_text(SCRIPT)
    for case, line, mistyped, *_ in MISTYPED:
        assert SCRIPT.count(line) == 1, case
        (scripts / f"{case}.py").write_text(SCRIPT.replace(line, mistyped))
    demo = ROOT / "examples" / "coding_agent_demo.py"
    result = run_mypy(mypy_config, "mypy", "--strict", "--config-file", str(mypy_config), str(demo),
                      *sorted(str(path) for path in scripts.iterdir()))
    by_file = {}
    for line in result.stdout.splitlines():
        name, _, rest = line.partition(":")
        by_file.setdefault(pathlib.Path(name).name, []).append(rest)
    return result, by_file


def test_the_demo_and_the_script_pass_mypy_strict(checked_scripts):
    result, by_file = checked_scripts
    assert result.returncode == 1, result.stdout + result.stderr  # the mistyped cases fail
    assert "coding_agent_demo.py" not in by_file
    assert "client_script.py" not in by_file


@pytest.mark.parametrize("case, line, mistyped, reported, message", MISTYPED, ids=[case for case, *_ in MISTYPED])
def test_a_mistyped_use_fails_mypy_strict(checked_scripts, case, line, mistyped, reported, message):
    _, by_file = checked_scripts
    script = SCRIPT.replace(line, mistyped)
    at_line = script[:script.index(reported or mistyped)].count("\n") + 1
    errors = [error for error in by_file.get(f"{case}.py", []) if ": error: " in error]
    assert errors and errors[0].startswith(f"{at_line}: {message}"), by_file.get(f"{case}.py")
