"""The companion package tavimor_revizer_client_typing: the names users write
in annotations (EventLike, EventPayload, SupportsToJson), real objects at run
time, kept out of the module itself. The build writes it beside the module
from the same descriptions; its types are checked by the checkers in
test_stubs.py."""
import pathlib
import subprocess
import sys
from typing import Any

import pytest

import tavimor_revizer_client as m
import tavimor_revizer_client_typing as t
from tavimor_revizer_client_typing import EventLike, EventPayload, SupportsToJson

AGENT = m.Agent("agent-1", "anthropic")


def payload_classes_the_constructor_names():
    with pytest.raises(TypeError) as refused:
        m.Event(AGENT, "t", object())
    prefix = "event must be one of: "
    assert str(refused.value).startswith(prefix)
    return [getattr(m, name) for name in str(refused.value).removeprefix(prefix).split(", ")]


def test_the_package_is_beside_the_module_with_its_marker():
    package = pathlib.Path(t.__file__).parent
    assert package.parent == pathlib.Path(m.__file__).parent
    assert sorted(path.name for path in package.iterdir() if path.name != "__pycache__") == ["__init__.py", "py.typed"]
    assert t.__all__ == ["EventLike", "EventPayload", "SupportsToJson"]


def test_event_payload_is_what_the_constructor_takes_in_its_order():
    classes = payload_classes_the_constructor_names()
    assert EventPayload.__args__ == tuple(classes)
    assert isinstance(m.Thought("t"), EventPayload)
    # A class of the module the constructor refuses is no payload: Scanned
    # comes from decoding alone, an Agent is no event.
    assert not issubclass(m.Scanned, EventPayload) and not isinstance(AGENT, EventPayload)


def test_event_like_and_the_protocol():
    assert EventLike.__args__ == (m.Event, dict[str, Any], str, SupportsToJson)
    event = m.Event(AGENT, "t", m.Thought("t"))
    assert isinstance(event, SupportsToJson) and not isinstance("{}", SupportsToJson)
    assert (SupportsToJson.__module__, SupportsToJson.__qualname__) == (t.__name__, "SupportsToJson")


def test_importing_the_module_imports_neither_the_package_nor_typing():
    # The module's namespace and its import cost stay its own.
    probe = ("import sys, tavimor_revizer_client as m; "
             "print(sorted({'typing', 'tavimor_revizer_client_typing'} & set(sys.modules)), "
             "sorted(set(vars(m)) & {'EventLike', 'EventPayload', 'SupportsToJson', '__getattr__'}))")
    result = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, timeout=60)
    assert result.stdout.strip() == "[] []", result.stderr
