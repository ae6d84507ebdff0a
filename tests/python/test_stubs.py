"""The module's type stubs, as a type checker reads them: the stub package
tavimor_revizer_client-stubs that the build writes from the class
descriptions. mypy's stubtest finds them consistent with the built module
and finds a stub that drifts from it; what stubtest cannot see, the types
of the values, is read from objects of every class; the demo, a small
client script and the samples pass mypy --strict, and mistyped uses of the
script fail it with mypy's message. mypy runs are the slow part: one
stubtest run each for the module and the drifted copy, one mypy run for
every script, sharing a cache in the build directory."""
import ast
import os
import pathlib
import re
import subprocess
import sys

import pytest

import stub_samples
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
                      stub_samples.__file__, *sorted(str(path) for path in scripts.iterdir()))
    by_file = {}
    for line in result.stdout.splitlines():
        name, _, rest = line.partition(":")
        by_file.setdefault(pathlib.Path(name).name, []).append(rest)
    return result, by_file


def test_the_demo_the_script_and_the_samples_pass_mypy_strict(checked_scripts):
    result, by_file = checked_scripts
    assert result.returncode == 1, result.stdout + result.stderr  # the mistyped cases fail
    for name in ("coding_agent_demo.py", "client_script.py", "stub_samples.py"):
        assert name not in by_file, by_file[name]


@pytest.mark.parametrize("case, line, mistyped, reported, message", MISTYPED, ids=[case for case, *_ in MISTYPED])
def test_a_mistyped_use_fails_mypy_strict(checked_scripts, case, line, mistyped, reported, message):
    _, by_file = checked_scripts
    script = SCRIPT.replace(line, mistyped)
    at_line = script[:script.index(reported or mistyped)].count("\n") + 1
    errors = [error for error in by_file.get(f"{case}.py", []) if ": error: " in error]
    assert errors and errors[0].startswith(f"{at_line}: {message}"), by_file.get(f"{case}.py")


# --- the values against their types ------------------------------------------

EXACT_TYPES = {"str": str, "int": int, "float": float, "bool": bool}


def conforms(value, annotation):
    """Whether `value` is of the stub type `annotation` (an ast node)."""
    match annotation:
        case ast.Constant(value=None):
            return value is None
        case ast.Name(id="Any"):
            return True
        case ast.Name(id=name) if name in EXACT_TYPES:
            return type(value) is EXACT_TYPES[name]
        case ast.Name(id=name):
            return type(value) is getattr(tavimor_revizer_client, name)
        case ast.BinOp(op=ast.BitOr(), left=left, right=right):
            return conforms(value, left) or conforms(value, right)
        case ast.Subscript(value=ast.Name(id="list"), slice=item):
            return type(value) is list and all(conforms(element, item) for element in value)
        case ast.Subscript(value=ast.Name(id="dict"), slice=ast.Tuple(elts=[key, item])):
            return type(value) is dict and all(conforms(k, key) and conforms(v, item) for k, v in value.items())
        case ast.Subscript(value=ast.Name(id="Literal"), slice=ast.Tuple(elts=choices)):
            return value in [choice.value for choice in choices]
    raise AssertionError(f"no check for the stub type {ast.unparse(annotation)}")


def stub_readers():
    """{class: {name: (is a method, type)}}: the properties, and the methods
    that take nothing, of every class in the stubs."""
    tree = ast.parse((STUB_PACKAGE / "__init__.pyi").read_text())
    readers = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            members = readers.setdefault(node.name, {})
            for item in node.body:
                if not isinstance(item, ast.FunctionDef) or item.name.startswith("__"):
                    continue
                decorators = {ast.unparse(decorator) for decorator in item.decorator_list}
                if "property" in decorators:
                    members[item.name] = (False, item.returns)
                elif "staticmethod" not in decorators and [a.arg for a in item.args.args] == ["self"]:
                    members[item.name] = (True, item.returns)
    return readers


def module_objects(value):
    """The objects of the module's classes in `value` (lists and dicts walked)."""
    if type(value) in (list, tuple):
        return [found for element in value for found in module_objects(element)]
    if type(value) is dict:
        return [found for element in value.values() for found in module_objects(element)]
    return [value] if type(value).__module__ == "builtins" and hasattr(tavimor_revizer_client, type(value).__name__) else []


def test_every_property_and_reading_method_gives_a_value_of_its_stub_type():
    readers = stub_readers()
    reached = set()
    pending = stub_samples.roots()
    while pending:
        obj = pending.pop()
        name = type(obj).__name__
        reached.add(name)
        for member, (is_method, annotation) in readers[name].items():
            value = getattr(obj, member)() if is_method else getattr(obj, member)
            assert conforms(value, annotation), f"{name}.{member}: {value!r} is no {ast.unparse(annotation)}"
            pending.extend(found for found in module_objects(value) if found is not obj)
    # Every class is read from the samples, except what they cannot reach:
    # the client needs a server, and no property gives a TrajectoryStatus.
    classes = {n for n in tavimor_revizer_client.__all__ if isinstance(getattr(tavimor_revizer_client, n), type)}
    assert classes - reached == {"RevizerClient", "TrajectoryStatus"}
