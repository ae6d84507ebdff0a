"""Objects of every class of the module, every optional field given, built
as a typed user would build them: test_stubs.py checks this file with
mypy --strict (the constructors' stub types take these values) and reads
each object's properties against their stub types (the values are what
the stubs say)."""
from tavimor_revizer_client import (
    Actor,
    ActorType,
    Adjudicated,
    Agent,
    AgentCard,
    AgentCardMetadata,
    AgentIntent,
    Causality,
    CodingAgentCard,
    CodingAgentCardAsset,
    CodingAgentCardCapabilities,
    CodingAgentCardSettingsSnapshot,
    Completed,
    Decision,
    Event,
    EventScanResult,
    ExecutionAttribution,
    Failed,
    FileOperation,
    FileOperationResult,
    FileOpType,
    GuardrailResults,
    IfcGuardrailResult,
    MessageType,
    Mode,
    Parameter,
    PolicyMetadata,
    Prompt,
    PromptRole,
    ReActAgentCard,
    ReActSubAgentDescriptor,
    Resumed,
    Scanned,
    SemanticGuardrailFinding,
    SemanticGuardrailResult,
    ShellCommand,
    ShellCommandOutput,
    Signal,
    SignalCategory,
    SignalFocus,
    SignalSeverity,
    SignatureGuardrailMatch,
    SignatureGuardrailResult,
    Snapshot,
    SourceCode,
    Started,
    Steering,
    Suspended,
    Terminated,
    Thought,
    Tool,
    ToolCall,
    ToolOutput,
    TranscriptDigest,
    TranscriptOutcome,
    TranscriptPhase,
    TranscriptScanResult,
    WebFetch,
    WebFetchOutput,
)
from tavimor_revizer_client_typing import EventPayload


def verdict() -> Adjudicated:
    built = Adjudicated(
        Decision.DENY,
        mode=Mode.STEER,
        reason="destructive command",
        metadata=[PolicyMetadata(policy_id="no-rm", description="d", escalate=True, escalate_arg="ops",
                                 metadata={"team": "ops"})],
        guardrails=GuardrailResults(
            signature=SignatureGuardrailResult(True, severity="high", categories=["secrets"],
                                               matches=[SignatureGuardrailMatch("aws-key", namespace="cloud",
                                                                                metadata={"line": "3"})]),
            ifc=IfcGuardrailResult("confidential", fallback_reason="none", available=True, explanation="e"),
            semantic=SemanticGuardrailResult(categories=["harm"], available=True,
                                             findings=[SemanticGuardrailFinding("r1", "harm", explanation="e")],
                                             unavailable_rubrics=["r2"]),
        ),
        steering=Steering(instructions=["stop"], explanation="why"),
    )
    # Policy sources come only from decoding.
    sources = [{"name": "base", "version": 3, "revision": "r7", "digest": "sha256:00", "labels": {"a": "1"},
                "policies": [{"name": "no-rm", "labels": {"y": "x"}}]}]
    return Adjudicated.from_dict(dict(built.to_dict(), policy_sources=sources))


def react_agent() -> Agent:
    tool = Tool("search", "Search the web.", [Parameter("query", "what to find", "string")], id="t1",
                parameters_json_schema="{}", response="results", response_json_schema="{}",
                source=SourceCode("python", "def search(query): ..."))
    card = ReActAgentCard(model="m", system_instruction="be brief", tools=[tool],
                          sub_agents=[ReActSubAgentDescriptor(name="helper", parent_path=["root"], description="d",
                                                              model="m", collaboration_mode="delegate",
                                                              owned_tool_names=["search"])])
    return Agent("agent-1", "openai", platform="react", card=AgentCard.react(card))


def coding_agent() -> Agent:
    card = CodingAgentCard(
        metadata=AgentCardMetadata(schema_version="1.2", hook_version="2025-09-01"),
        workspace_root="/w",
        execution_mode="acceptEdits",
        capabilities=CodingAgentCardCapabilities(tools=[], hook_commands=["PreToolUse"], slash_commands=["/x"],
                                                 named_agents=["reviewer"], skills=["pdf"]),
        model="m",
        system_instruction="s",
        assets=[CodingAgentCardAsset(scope="project", kind="skill", name="pdf", path="/w/pdf", content_sha256="00")],
        settings=[CodingAgentCardSettingsSnapshot(scope="user", path="/h/s.json", content_sha256="00",
                                                  allow_permissions=["Read"], deny_permissions=["Bash"],
                                                  hook_commands=["PreToolUse"])],
        normalized_context={"os": "linux"},
    )
    return Agent("agent-2", "anthropic", platform="claude-code", card=AgentCard.coding(card))


def scans() -> list[Scanned]:
    signal = Signal(SignalFocus.AGENT, SignalCategory.TOOL_MISUSE, SignalSeverity.HIGH, "d", evidence_indices=[0])
    event_scan = EventScanResult("e", MessageType.TOOL_CALL, AgentIntent.IMPLEMENT, "d", 0.5,
                                 key_entities=["file"], is_side_effecting=True, signals=[signal], embedding=[0.25])
    digest = TranscriptDigest("t", "title", "summary", 3, 1, phases=[TranscriptPhase("p", "d", event_indices=[1])],
                              files_modified=["a.py"], tools_used=["Bash"], interim=True)
    transcript_scan = TranscriptScanResult("e", TranscriptOutcome.PARTIAL, "d", SignalSeverity.LOW, "s", 0.75,
                                           signals=[signal], behavioral_notes=["n"])
    return [
        Scanned("evt-1", event_scan.to_dict()),
        Scanned.transcript_digest("evt-2", digest.to_dict()),
        Scanned.transcript_scan("evt-3", transcript_scan.to_dict()),
    ]



def events() -> list[Event]:
    agent = coding_agent()
    payloads: list[EventPayload] = [  # a decoded event may also hold a Scanned
        ToolCall("Read", {"file_path": "/w/a.py"}, call_id="c1"),
        ShellCommand("ls", working_dir="/w"),
        WebFetch("https://example.com", "summarise"),
        FileOperation(FileOpType.EDIT, "/w/a.py", content="new", old_content="old"),
        FileOperation.read("/w/a.py"),
        Prompt("fix it", PromptRole.USER),
        Thought("use Decimal"),
        ToolOutput("c1", True, {"lines": 3}, error="none"),
        ShellCommandOutput("c2", 0, "out", "err"),
        WebFetchOutput("c3", "https://example.com", 200, "ok"),
        FileOperationResult("c4", False, content="c", error="denied"),
        Started(agent, task="fix"),
        Completed(summary="done"),
        Failed("crash"),
        Terminated("stop", "user"),
        Suspended("wait"),
        Resumed("user"),
        verdict(),
        Snapshot(working_dir="/w", git_branch="main", open_files=["a.py"], variables={"n": 1}, snapshot_id="s1"),
    ]
    actor = Actor("u1", ActorType.HUMAN)
    causality = Causality(correlation_id="c", causation_id="e0", parent_id="p")
    execution = ExecutionAttribution(agent_name="main", agent_path=["root"])
    made = [Event(agent, "trajectory-1", payload, actor=actor, causality=causality, execution=execution,
                  provider_call_id="toolu_1", event_id="evt-9", timestamp="2026-01-02T03:04:05Z",
                  raw={"hook": "PreToolUse"}) for payload in payloads]
    return made + [Event(react_agent(), "trajectory-2", Thought("t"), actor=Actor.agent("a1"))]


def roots() -> list[object]:
    """Objects from which every class of the module is reached."""
    return [*events(), *scans()]
