// The module's execution step: registers the classes and functions (the
// entry from the interpreter is init.cpp).
#include "python/src/module.h"

#include <Python.h>

#include <array>

#include "python/src/binding/binding.h"
#include "python/src/classes/agent_classes.h"
#include "python/src/classes/event_classes.h"
#include "python/src/classes/result_classes.h"
#include "python/src/classes/scan_classes.h"
#include "python/src/classes/tool_classes.h"
#include "python/src/client/exit_gate.h"
#include "python/src/client/revizer_client.h"
#include "python/src/enums/enums.h"
#include "python/src/functions/module_functions.h"
#include "python/src/module_add.h"
#include "python/src/module_classes.h"
#include "revizer/client/crypto_provider.h"

namespace revizer::python {
namespace {

// The registration order is part of the module's surface: `__all__` lists the
// classes in exactly this order, then the module functions.
constexpr std::array kClasses{
    ClassEntry{"Decision", &type_object<Decision>, &Decision::def},
    ClassEntry{"Mode", &type_object<Mode>, &Mode::def},
    ClassEntry{"ActorType", &type_object<ActorType>, &ActorType::def},
    ClassEntry{"FileOpType", &type_object<FileOpType>, &FileOpType::def},
    ClassEntry{"PromptRole", &type_object<PromptRole>, &PromptRole::def},
    ClassEntry{"TrajectoryStatus", &type_object<TrajectoryStatus>, &TrajectoryStatus::def},
    ClassEntry{"Parameter", &type_object<ParameterClass>, &ParameterClass::def},
    ClassEntry{"SourceCode", &type_object<SourceCodeClass>, &SourceCodeClass::def},
    ClassEntry{"Tool", &type_object<ToolClass>, &ToolClass::def},
    ClassEntry{"ReActSubAgentDescriptor", &type_object<ReActSubAgentDescriptorClass>, &ReActSubAgentDescriptorClass::def},
    ClassEntry{"ReActAgentCard", &type_object<ReActAgentCardClass>, &ReActAgentCardClass::def},
    ClassEntry{"AgentCardMetadata", &type_object<AgentCardMetadataClass>, &AgentCardMetadataClass::def},
    ClassEntry{"CodingAgentCardCapabilities", &type_object<CodingAgentCardCapabilitiesClass>, &CodingAgentCardCapabilitiesClass::def},
    ClassEntry{"CodingAgentCardAsset", &type_object<CodingAgentCardAssetClass>, &CodingAgentCardAssetClass::def},
    ClassEntry{"CodingAgentCardSettingsSnapshot", &type_object<CodingAgentCardSettingsSnapshotClass>, &CodingAgentCardSettingsSnapshotClass::def},
    ClassEntry{"CodingAgentCard", &type_object<CodingAgentCardClass>, &CodingAgentCardClass::def},
    ClassEntry{"AgentCard", &type_object<AgentCardClass>, &AgentCardClass::def},
    ClassEntry{"Agent", &type_object<AgentClass>, &AgentClass::def},
    ClassEntry{"Actor", &type_object<ActorClass>, &ActorClass::def},
    ClassEntry{"Causality", &type_object<CausalityClass>, &CausalityClass::def},
    ClassEntry{"ExecutionAttribution", &type_object<ExecutionAttributionClass>, &ExecutionAttributionClass::def},
    ClassEntry{"PolicyMetadata", &type_object<PolicyMetadataClass>, &PolicyMetadataClass::def},
    ClassEntry{"PolicyProvenance", &type_object<PolicyProvenanceClass>, &PolicyProvenanceClass::def},
    ClassEntry{"PolicySetProvenance", &type_object<PolicySetProvenanceClass>, &PolicySetProvenanceClass::def},
    ClassEntry{"Steering", &type_object<SteeringClass>, &SteeringClass::def},
    ClassEntry{"SignatureGuardrailMatch", &type_object<SignatureGuardrailMatchClass>, &SignatureGuardrailMatchClass::def},
    ClassEntry{"SignatureGuardrailResult", &type_object<SignatureGuardrailResultClass>, &SignatureGuardrailResultClass::def},
    ClassEntry{"IfcGuardrailResult", &type_object<IfcGuardrailResultClass>, &IfcGuardrailResultClass::def},
    ClassEntry{"SemanticGuardrailFinding", &type_object<SemanticGuardrailFindingClass>, &SemanticGuardrailFindingClass::def},
    ClassEntry{"SemanticGuardrailResult", &type_object<SemanticGuardrailResultClass>, &SemanticGuardrailResultClass::def},
    ClassEntry{"GuardrailResults", &type_object<GuardrailResultsClass>, &GuardrailResultsClass::def},
    ClassEntry{"ToolCall", &type_object<ToolCallClass>, &ToolCallClass::def},
    ClassEntry{"ShellCommand", &type_object<ShellCommandClass>, &ShellCommandClass::def},
    ClassEntry{"WebFetch", &type_object<WebFetchClass>, &WebFetchClass::def},
    ClassEntry{"FileOperation", &type_object<FileOperationClass>, &FileOperationClass::def},
    ClassEntry{"Prompt", &type_object<PromptClass>, &PromptClass::def},
    ClassEntry{"Thought", &type_object<ThoughtClass>, &ThoughtClass::def},
    ClassEntry{"ToolOutput", &type_object<ToolOutputClass>, &ToolOutputClass::def},
    ClassEntry{"ShellCommandOutput", &type_object<ShellCommandOutputClass>, &ShellCommandOutputClass::def},
    ClassEntry{"WebFetchOutput", &type_object<WebFetchOutputClass>, &WebFetchOutputClass::def},
    ClassEntry{"FileOperationResult", &type_object<FileOperationResultClass>, &FileOperationResultClass::def},
    ClassEntry{"Started", &type_object<StartedClass>, &StartedClass::def},
    ClassEntry{"Completed", &type_object<CompletedClass>, &CompletedClass::def},
    ClassEntry{"Failed", &type_object<FailedClass>, &FailedClass::def},
    ClassEntry{"Terminated", &type_object<TerminatedClass>, &TerminatedClass::def},
    ClassEntry{"Suspended", &type_object<SuspendedClass>, &SuspendedClass::def},
    ClassEntry{"Resumed", &type_object<ResumedClass>, &ResumedClass::def},
    ClassEntry{"Adjudicated", &type_object<AdjudicatedClass>, &AdjudicatedClass::def},
    ClassEntry{"SignalFocus", &type_object<SignalFocus>, &SignalFocus::def},
    ClassEntry{"SignalCategory", &type_object<SignalCategory>, &SignalCategory::def},
    ClassEntry{"SignalSeverity", &type_object<SignalSeverity>, &SignalSeverity::def},
    ClassEntry{"MessageType", &type_object<MessageType>, &MessageType::def},
    ClassEntry{"AgentIntent", &type_object<AgentIntent>, &AgentIntent::def},
    ClassEntry{"TranscriptOutcome", &type_object<TranscriptOutcome>, &TranscriptOutcome::def},
    ClassEntry{"Signal", &type_object<SignalClass>, &SignalClass::def},
    ClassEntry{"EventScanResult", &type_object<EventScanResultClass>, &EventScanResultClass::def},
    ClassEntry{"TranscriptPhase", &type_object<TranscriptPhaseClass>, &TranscriptPhaseClass::def},
    ClassEntry{"TranscriptDigest", &type_object<TranscriptDigestClass>, &TranscriptDigestClass::def},
    ClassEntry{"TranscriptScanResult", &type_object<TranscriptScanResultClass>, &TranscriptScanResultClass::def},
    ClassEntry{"Scanned", &type_object<ScannedClass>, &ScannedClass::def},
    ClassEntry{"Snapshot", &type_object<SnapshotClass>, &SnapshotClass::def},
    ClassEntry{"Event", &type_object<EventClass>, &EventClass::def},
    ClassEntry{"RevizerClient", &type_object<RevizerClientClass>, &RevizerClientClass::def},
};

}  // namespace

// module_stub walks this span to write `__all__` and the class stubs. This makes the single
// kClasses table drive both the runtime registration and the stubs.
std::span<const ClassEntry> module_classes() { return kClasses; }

namespace {

// Adds one class to the module under its entry's name. It returns -1 with an exception set if the
// type object cannot be made or cannot be added.
int add_class(PyObject* module, const ClassEntry& entry) {
  PyTypeObject* type = entry.type_object();
  // The accessor builds the type object on first use. Null means that build failed with an
  // exception already set, and that exception is passed up unchanged.
  if (type == nullptr) return -1;
  // `Ref::steal` takes ownership of the new reference, so the name is released when `name` leaves
  // scope, whether or not module_add succeeds.
  Ref name = Ref::steal(PyUnicode_FromString(entry.name));
  if (!name) {
    // Failing to make a short name string is treated as unrecoverable. The pending exception is
    // reported as unraisable, which clears it, and a Panic is thrown instead of returning -1.
    PyErr_WriteUnraisable(nullptr);
    throw Panic("could not create the name of a class");
  }
  // The type object is passed as a plain PyObject, since every PyTypeObject is one.
  return module_add(module, name.get(), reinterpret_cast<PyObject*>(type));
}

}  // namespace

// This is the module's execution step. Its body runs inside `guarded`, with -1 as the fallback
// result. Each step below returns -1 as soon as it fails, so later steps never run and whatever
// was already added stays on the module.
int module_exec(PyObject* module) noexcept {
  return guarded<int>(-1, [&] {
    // The argument is confirmed to be a module before anything is installed or added to it.
    // Otherwise a TypeError is raised naming "module".
    if (!PyModule_Check(module)) {
      type_check_error(module, "module");
      return -1;
    }
    // The default crypto provider is installed before the exit watch and before any class is
    // registered, so it is in place ahead of every later step.
    client::install_default_crypto_provider();
    // At import rather than at the first call: atexit callbacks registered
    // after the import run before the module's own, and their calls work
    // as any other (README, "Processes").
    if (!watch_interpreter_exit()) return -1;
    // If this fails, the module is left with no classes and no functions added.
    if (module_init_all(module) < 0) return -1;
    // Classes are added in kClasses order, the same order `__all__` lists them. A failure partway
    // through leaves the earlier classes on the module.
    for (const ClassEntry& entry : kClasses) {
      if (add_class(module, entry) < 0) return -1;
    }
    // Functions come last, matching `__all__`, where they follow the classes. Their result, 0 or
    // -1, becomes the result of the whole execution step.
    return add_module_functions(module);
  });
}

}  // namespace revizer::python
