import importlib
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

import tavimor_revizer_client as m


def test_doc_string():
    assert m.__doc__ == "Python module: `tavimor_revizer_client`"


def test_all_is_a_list_naming_existing_attributes():
    assert type(m.__all__) is list
    assert all(type(name) is str for name in m.__all__)
    assert len(set(m.__all__)) == len(m.__all__)
    for name in m.__all__:
        assert hasattr(m, name), name


def test_namespace_holds_only_registered_names():
    # `__getattr__` makes the typing names on first use (below).
    module_attributes = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__", "__all__",
                         "__getattr__", *TYPING_NAMES}
    assert set(vars(m)) - module_attributes == set(m.__all__)
    assert not hasattr(m, "__version__")
    assert not hasattr(m, "version")


def test_reimport_runs_the_step_again_with_the_same_classes():
    before = {name: getattr(m, name) for name in m.__all__}
    del sys.modules["tavimor_revizer_client"]
    try:
        again = importlib.import_module("tavimor_revizer_client")
        assert again is not m
        assert again.__all__ == m.__all__
        assert again.__all__ is not m.__all__
        for name, value in before.items():
            if isinstance(value, type):
                assert getattr(again, name) is value
    finally:
        sys.modules["tavimor_revizer_client"] = m


REGISTRATION_ORDER = [
    "Decision", "Mode", "ActorType", "FileOpType", "PromptRole", "TrajectoryStatus", "Parameter", "SourceCode",
    "Tool", "ReActSubAgentDescriptor", "ReActAgentCard", "AgentCardMetadata", "CodingAgentCardCapabilities",
    "CodingAgentCardAsset", "CodingAgentCardSettingsSnapshot", "CodingAgentCard", "AgentCard", "Agent", "Actor",
    "Causality", "ExecutionAttribution", "PolicyMetadata", "PolicyProvenance", "PolicySetProvenance", "Steering",
    "SignatureGuardrailMatch", "SignatureGuardrailResult", "IfcGuardrailResult", "SemanticGuardrailFinding",
    "SemanticGuardrailResult", "GuardrailResults", "ToolCall", "ShellCommand", "WebFetch", "FileOperation", "Prompt",
    "Thought", "ToolOutput", "ShellCommandOutput", "WebFetchOutput", "FileOperationResult", "Started", "Completed",
    "Failed", "Terminated", "Suspended", "Resumed", "Adjudicated", "SignalFocus", "SignalCategory", "SignalSeverity",
    "MessageType", "AgentIntent", "TranscriptOutcome", "Signal", "EventScanResult", "TranscriptPhase",
    "TranscriptDigest", "TranscriptScanResult", "Scanned", "Snapshot", "Event", "RevizerClient", "update_env_file",
    "admit_provider_call_id",
]

# Names for annotations, made on first use, outside `__all__`.
TYPING_NAMES = ("SupportsToJson", "EventPayload", "EventLike")


def test_all_follows_the_registration_order():
    assert m.__all__ == REGISTRATION_ORDER
    names = {name for name in vars(m) if not name.startswith("__")}
    assert names - set(TYPING_NAMES) == set(REGISTRATION_ORDER)


def test_classes_are_named_as_registered():
    for name in m.__all__:
        value = getattr(m, name)
        if isinstance(value, type):
            assert value.__name__ == name
            assert repr(value) == f"<class 'builtins.{name}'>"


def test_reimport_keeps_the_enumeration_members():
    members = [m.Decision.DENY, m.SignalCategory.CREDENTIAL_EXPOSURE]
    del sys.modules["tavimor_revizer_client"]
    try:
        again = importlib.import_module("tavimor_revizer_client")
        assert [again.Decision.DENY, again.SignalCategory.CREDENTIAL_EXPOSURE] == members
        assert again.Decision.DENY is members[0]
    finally:
        sys.modules["tavimor_revizer_client"] = m


def test_the_typing_names_are_made_on_first_use_once_and_stay_out_of_all():
    # typing is imported when a typing name is first asked for, not at import.
    probe = ("import sys, tavimor_revizer_client as m; before = 'typing' in sys.modules; m.EventLike; "
             "print(before, 'typing' in sys.modules, sorted(set(m.__all__) & {'EventLike', 'EventPayload'}))")
    result = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, timeout=60)
    assert result.stdout.split("\n")[0] == "False True []", result.stderr
    # Every thread sees the same objects, however many ask at once.
    with ThreadPoolExecutor(8) as pool:
        seen = list(pool.map(lambda _: tuple(getattr(m, name) for name in TYPING_NAMES), range(32)))
    assert all(all(a is b for a, b in zip(names, seen[0])) for names in seen)
    SupportsToJson, EventPayload, EventLike = seen[0]
    assert isinstance(m.Thought("t"), EventPayload) and not isinstance(m.Agent("a", "p"), EventPayload)
    assert EventPayload.__args__ == tuple(getattr(m, name) for name in PAYLOAD_NAMES)
    assert EventLike.__args__[0] is m.Event and EventLike.__args__[-1] is SupportsToJson
    event = m.Event(m.Agent("a", "p"), "t", m.Thought("t"))
    assert isinstance(event, SupportsToJson) and not isinstance("{}", SupportsToJson)
    assert (SupportsToJson.__module__, SupportsToJson.__name__) == ("tavimor_revizer_client", "SupportsToJson")
    with pytest.raises(AttributeError, match="^module 'tavimor_revizer_client' has no attribute 'EventLik'$"):
        m.EventLik


# What Event's constructor takes, in the order it tests them (its TypeError lists them so).
PAYLOAD_NAMES = ["ToolCall", "ShellCommand", "WebFetch", "FileOperation", "Prompt", "Thought", "ToolOutput",
                 "ShellCommandOutput", "WebFetchOutput", "FileOperationResult", "Started", "Completed", "Failed",
                 "Terminated", "Suspended", "Resumed", "Adjudicated", "Snapshot"]
