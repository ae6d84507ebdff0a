"""The module's type stubs, as a type checker reads them: the stub package
tavimor_revizer_client-stubs that the build writes from the class
descriptions, and the companion package tavimor_revizer_client_typing
(inline types) whose names they import. mypy's stubtest finds both
consistent with what runs and finds a stub that drifts from the module; what
stubtest cannot see, the types of the values, is read from objects of every
class, and the docstrings an editor shows are held against the module's own;
the demo, the typed example, a small client script and the samples pass
mypy --strict and basedpyright's strict mode, and mistyped uses of the
script fail them with each checker's message. Checker runs are the slow
part: one stubtest run each for the module and the drifted copy, one run of
each checker over every script, mypy's sharing a cache in the build
directory."""
import ast
import inspect
import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

import stub_samples
import tavimor_revizer_client
import tavimor_revizer_client_typing

ROOT = pathlib.Path(__file__).resolve().parents[2]
STUB_PACKAGE = pathlib.Path(tavimor_revizer_client.__file__).parent / "tavimor_revizer_client-stubs"
TYPING_PACKAGE = tavimor_revizer_client_typing.__name__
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


def stubtest(config, *modules_and_args, mypy_path=None):
    return run_mypy(config, "mypy.stubtest", *modules_and_args, "--mypy-config-file", str(config),
                    mypy_path=mypy_path)


def test_the_stub_package_is_beside_the_module():
    assert sorted(path.name for path in STUB_PACKAGE.iterdir()) == ["__init__.pyi"]


def test_stubtest_finds_the_stubs_consistent_with_the_module(mypy_config):
    # No allowlist: every name stubtest compares is visible to it at run time.
    # The typing package is its own stub; what stubtest adds there is that
    # it imports and holds what it declares.
    result = stubtest(mypy_config, "tavimor_revizer_client", TYPING_PACKAGE)
    assert (result.returncode, result.stdout.strip()) == (0, "Success: no issues found in 2 modules"), result.stderr


def replace_in_class(text, class_name, old, new):
    """`text` with `old` replaced by `new` inside the body of `class_name`."""
    match = re.search(rf"^class {class_name}:\n(?:(?:    .*)?\n)*", text, re.MULTILINE)
    assert match and old in match.group(0), (class_name, old)
    return text[:match.start()] + match.group(0).replace(old, new, 1) + text[match.end():]


# How a hand-kept stub drifts from the module, and what stubtest says.
DRIFTS = [
    # A field the module has and the stub lacks (a row added to a description
    # without the stub following it).
    ("Adjudicated", "    @property\n    def reason(self) -> str | None:\n        \"\"\"Why the decision was taken, or None.\"\"\"\n        ...\n", "",
     "tavimor_revizer_client.Adjudicated.reason is not present in stub"),
    ("Decision", "    ESCALATE: ClassVar[Decision]\n", "",
     "tavimor_revizer_client.Decision.ESCALATE is not present in stub"),
    # A parameter and a method the stub has and the module lacks.
    ("Agent", "card: AgentCard | None = None", "card: AgentCard | None = None, team: str | None = None",
     'tavimor_revizer_client.Agent.__new__ is inconsistent, runtime does not have parameter "team"'),
    ("Event", "    def to_json(self) -> str:\n",
     "    def to_yaml(self) -> str: ...\n    def to_json(self) -> str:\n",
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
    result = stubtest(mypy_config, "tavimor_revizer_client", "--concise", mypy_path=tmp_path)
    assert result.returncode == 1, result.stdout + result.stderr
    assert set(result.stdout.splitlines()) == {message for *_, message in DRIFTS}


# --- the docstrings an editor shows ------------------------------------------

def stub_docs(text):
    """{name: docstring or None} of every class, method, property and
    function of the stub text `text` ("Class", "Class.member", "function")."""
    docs = {}
    for node in ast.parse(text).body:
        if isinstance(node, ast.ClassDef):
            docs[node.name] = ast.get_docstring(node)
            docs.update({f"{node.name}.{item.name}": ast.get_docstring(item)
                         for item in node.body if isinstance(item, ast.FunctionDef)})
        elif isinstance(node, ast.FunctionDef):
            docs[node.name] = ast.get_docstring(node)
    return docs


def runtime_doc(name):
    """The doc the module shows for `name`, as an editor cleans it, or None."""
    obj = tavimor_revizer_client
    for part in name.split("."):
        obj = getattr(obj, part)
    return inspect.cleandoc(obj.__doc__) if obj.__doc__ else None


def doc_disagreements(text):
    """The names whose stub docstring is not the module's doc (where the
    module has one), or that have none in the stubs: every class, method,
    property and function has one. Special methods are the interpreter's."""
    wrong = set()
    for name, doc in stub_docs(text).items():
        if name.rpartition(".")[2].startswith("__"):
            continue
        shown = runtime_doc(name)
        if doc is None or (shown is not None and doc != shown):
            wrong.add(name)
    return wrong


def test_the_stubs_show_the_docs_of_the_module_and_document_every_member():
    text = (STUB_PACKAGE / "__init__.pyi").read_text()
    assert doc_disagreements(text) == set()
    docs = stub_docs(text)
    # The docs a user looks for first, as the module has them.
    assert docs["RevizerClient.adjudicate"] == runtime_doc("RevizerClient.adjudicate")
    assert "Raises:\n    ValueError:" in docs["RevizerClient.adjudicate"]
    assert docs["Event.event"] == "The concrete event payload (ToolCall, Prompt, Started, etc.)."
    assert docs["admit_provider_call_id"] == runtime_doc("admit_provider_call_id")
    # Where the module shows none, the descriptions give the stubs one.
    assert runtime_doc("Adjudicated.reason") is None
    assert docs["Adjudicated.reason"] == "Why the decision was taken, or None."


def test_a_drifted_or_missing_docstring_is_found():
    text = (STUB_PACKAGE / "__init__.pyi").read_text()
    text = replace_in_class(text, "RevizerClient", "Adjudicate a single event", "Adjudicate one event")
    text = replace_in_class(text, "Event", "Event category:", "The category:")
    text = replace_in_class(text, "Adjudicated", '        """Why the decision was taken, or None."""\n', "")
    assert doc_disagreements(text) == {"RevizerClient.adjudicate", "Event.category", "Adjudicated.reason"}


# --- user scripts, through both checkers ---------------------------------------

# The typed example; each case below changes one line of it.
SCRIPT = (ROOT / "examples" / "typed_client.py").read_text()

# (case, line as written, line as mistyped, the line reported (None: the
# mistyped one), mypy's message, basedpyright's); None where a checker
# says nothing. An enumeration is unhashable, yet Counter takes it (its
# type asks for no hash), and it equals its index, so its `==` takes any
# object: the checkers cannot tell the last cases (README, "Enumerations"),
# but for basedpyright's own judgement of a `case "deny":` pattern.
MISTYPED = [
    ("str_for_event_payload", 'Event(agent, "trajectory-1", payload)', 'Event(agent, "trajectory-1", str(payload))',
     None,
     'error: Argument 3 to "Event" has incompatible type "str"; expected "ToolCall | ShellCommand | WebFetch | ',
     'Argument of type "str" cannot be assigned to parameter "event" of type "EventPayload"'),
    ("missing_await", "verdict = await client.adjudicate(steps[0])", "verdict = client.adjudicate(steps[0])",
     'reason: str = verdict.reason or "no reason given"',
     'error: "Future[Adjudicated]" has no attribute "reason"  [attr-defined]',
     'Cannot access attribute "reason" for class "Future[Adjudicated]"'),
    ("misspelt_keyword", 'platform="claude-code"', 'platfrom="claude-code"', None,
     'error: Unexpected keyword argument "platfrom" for "Agent"; did you mean "platform"?  [call-arg]',
     'No parameter named "platfrom"'),
    ("misspelt_member", "case Decision.ALLOW:", "case Decision.ALOW:", None,
     'error: "type[Decision]" has no attribute "ALOW"  [attr-defined]',
     'Cannot access attribute "ALOW" for class "type[Decision]"'),
    ("optional_reason", 'reason: str = verdict.reason or "no reason given"', "reason: str = verdict.reason", None,
     'error: Incompatible types in assignment (expression has type "str | None", variable has type "str")',
     'Type "str | None" is not assignable to declared type "str"'),
    ("int_for_event", "[*steps, steps[0].to_json()]", "[*steps, 42]", None,
     'error: List item 1 has incompatible type "int"; expected ',
     'Type "list[Event | int]" is not assignable to declared type "list[EventLike]"'),
    ("verdict_compared_with_its_dict", "if stored != verdict:", "if stored != verdict.to_dict():", None,
     'error: Non-overlapping equality check (left operand type: "Adjudicated", right operand type: "dict[str, Any]")',
     'Condition will always evaluate to True since the types "Adjudicated" and "dict[str, Any]" have no overlap'),
    ("decisions_as_dict_keys", "Counter(str(v.decision) for v in verdicts)",
     "Counter({verdict.decision: len(verdicts)})", None,
     None, "Dictionary key must be hashable"),
    ("match_without_a_wildcard",
     '        case _:\n            raise AssertionError(f"unknown decision {verdict.decision!r}")\n', "",
     "def next_step(verdict: Adjudicated) -> str:",
     "error: Missing return statement  [return]",
     'Function with declared return type "str" must return value on all code paths'),
    ("decisions_counted", "Counter(str(v.decision) for v in verdicts)", "Counter(v.decision for v in verdicts)", None,
     None, None),
    ("decision_matched_with_its_text", "case Decision.DENY:", 'case "deny":', None, None,
     'Pattern will never be matched for subject type "Decision"'),
    ("decision_compared_with_its_text", "case Decision.ESCALATE:", 'case _ if verdict.decision == "escalate":', None,
     None, None),
]


def mistyped_script(line, mistyped):
    assert SCRIPT.count(line) == 1, line
    return SCRIPT.replace(line, mistyped)


def reported_line(line, mistyped, reported):
    script = mistyped_script(line, mistyped)
    return script[:script.index(reported or mistyped)].count("\n") + 1


TYPED_FILES = [ROOT / "examples" / "coding_agent_demo.py", ROOT / "examples" / "typed_client.py",
               pathlib.Path(stub_samples.__file__)]


@pytest.fixture(scope="module")
def typed_scripts(tmp_path_factory):
    """The script, its mistyped cases and the typed files, as checked."""
    scripts = tmp_path_factory.mktemp("typed-scripts")
    for case, line, mistyped, *_ in MISTYPED:
        (scripts / f"{case}.py").write_text(mistyped_script(line, mistyped))
    return [*TYPED_FILES, *sorted(scripts.iterdir())]


@pytest.fixture(scope="module")
def mypy_errors(mypy_config, typed_scripts):
    """mypy --strict over every script in one run: {file name: [(line, message)]}."""
    result = run_mypy(mypy_config, "mypy", "--strict", "--config-file", str(mypy_config), *map(str, typed_scripts))
    assert result.returncode in (0, 1), result.stdout + result.stderr
    errors = {}
    for line in result.stdout.splitlines():
        name, _, rest = line.partition(":")
        number, _, message = rest.partition(": ")
        if message.startswith("error: "):
            errors.setdefault(pathlib.Path(name).name, []).append((int(number), message))
    return errors


@pytest.fixture(scope="module")
def pyright_errors(typed_scripts, tmp_path_factory):
    """basedpyright in strict mode over every script in one run: {file name:
    [(line, the message's first line)]}."""
    config = tmp_path_factory.mktemp("pyright-config") / "pyrightconfig.json"
    config.write_text(json.dumps({"typeCheckingMode": "strict", "pythonVersion": "3.14"}))
    # As a module of this interpreter's packages: the debug interpreter
    # that runs the suite too has no launcher script beside it.
    result = subprocess.run([sys.executable, "-m", "basedpyright", "--outputjson", "--project", str(config), "--pythonpath", sys.executable,
                             *map(str, typed_scripts)], capture_output=True, text=True, timeout=RUN_TIMEOUT,
                            cwd=config.parent)
    assert result.returncode in (0, 1), result.stdout + result.stderr
    errors = {}
    for diagnostic in json.loads(result.stdout)["generalDiagnostics"]:
        if diagnostic["severity"] == "error":
            errors.setdefault(pathlib.Path(diagnostic["file"]).name, []).append(
                (diagnostic["range"]["start"]["line"] + 1, diagnostic["message"].splitlines()[0]))
    return errors


@pytest.mark.parametrize("checker", ["mypy_errors", "pyright_errors"])
def test_the_typed_files_pass_both_checkers(request, checker):
    errors = request.getfixturevalue(checker)
    for name in [path.name for path in TYPED_FILES]:
        assert name not in errors, errors[name]


@pytest.mark.parametrize("case, line, mistyped, reported, mypy_message, pyright_message", MISTYPED,
                         ids=[case for case, *_ in MISTYPED])
def test_a_mistyped_use_fails_both_checkers_with_their_message(mypy_errors, pyright_errors, case, line, mistyped,
                                                               reported, mypy_message, pyright_message):
    at_line = reported_line(line, mistyped, reported)
    for errors, message in ((mypy_errors, mypy_message), (pyright_errors, pyright_message)):
        found = errors.get(f"{case}.py", [])
        if message is None:
            assert found == []
        else:
            assert any(number == at_line and text.startswith(message) for number, text in found), found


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
        case ast.Name(id=name) if name in tavimor_revizer_client_typing.__all__:
            return isinstance(value, getattr(tavimor_revizer_client_typing, name))  # EventPayload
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
