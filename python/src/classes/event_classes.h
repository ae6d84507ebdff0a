/*
 * Declares the Python classes for the trajectory event model: actors and causality, the actions an
 * agent takes, what it observes, the lifecycle of a run, and the snapshot and event wrappers. Each
 * alias wraps one event record in the DataClass template. The explicit specializations of def()
 * below are declared here and defined by the class files. Each definition returns the ClassDef
 * that data_class builds from a compile-time description of that class. event_payload_classes
 * lists the payload classes for the typing stubs, in the order that Event's constructor tests
 * them.
 */
#pragma once

// The Python classes of the trajectory event model, over its records.

#include <string>
#include <vector>

#include "model/event/action_record.h"
#include "model/event/context_record.h"
#include "model/event/event_record.h"
#include "model/event/lifecycle_record.h"
#include "model/event/observation_record.h"
#include "model/event/snapshot_record.h"
#include "python/src/binding/binding.h"

namespace revizer::python {

using ActorClass = DataClass<event::Actor>;
using CausalityClass = DataClass<event::Causality>;
using ExecutionAttributionClass = DataClass<event::ExecutionAttribution>;

using ToolCallClass = DataClass<event::ToolCall>;
using ShellCommandClass = DataClass<event::ShellCommand>;
using WebFetchClass = DataClass<event::WebFetch>;
using FileOperationClass = DataClass<event::FileOperation>;

using PromptClass = DataClass<event::Prompt>;
using ThoughtClass = DataClass<event::Thought>;
using ToolOutputClass = DataClass<event::ToolOutput>;
using ShellCommandOutputClass = DataClass<event::ShellCommandOutput>;
using WebFetchOutputClass = DataClass<event::WebFetchOutput>;
using FileOperationResultClass = DataClass<event::FileOperationResult>;

using StartedClass = DataClass<event::Started>;
using CompletedClass = DataClass<event::Completed>;
using FailedClass = DataClass<event::Failed>;
using TerminatedClass = DataClass<event::Terminated>;
using SuspendedClass = DataClass<event::Suspended>;
using ResumedClass = DataClass<event::Resumed>;

using SnapshotClass = DataClass<event::Snapshot>;
using EventClass = DataClass<event::Event>;

// What Event's constructor takes for its payload, as types of the stubs:
// its payload classes in the order it tests them (typing_package.h).
std::vector<std::string> event_payload_classes();

// An explicit specialization must be declared before any use that would instantiate the primary
// template. Listing all of them here lets any includer call, for example, StartedClass::def()
// safely. Each one must be defined exactly once, as lifecycle_classes.cpp does for the six
// lifecycle classes.
template <> const ClassDef& ActorClass::def();
template <> const ClassDef& CausalityClass::def();
template <> const ClassDef& ExecutionAttributionClass::def();
template <> const ClassDef& ToolCallClass::def();
template <> const ClassDef& ShellCommandClass::def();
template <> const ClassDef& WebFetchClass::def();
template <> const ClassDef& FileOperationClass::def();
template <> const ClassDef& PromptClass::def();
template <> const ClassDef& ThoughtClass::def();
template <> const ClassDef& ToolOutputClass::def();
template <> const ClassDef& ShellCommandOutputClass::def();
template <> const ClassDef& WebFetchOutputClass::def();
template <> const ClassDef& FileOperationResultClass::def();
template <> const ClassDef& StartedClass::def();
template <> const ClassDef& CompletedClass::def();
template <> const ClassDef& FailedClass::def();
template <> const ClassDef& TerminatedClass::def();
template <> const ClassDef& SuspendedClass::def();
template <> const ClassDef& ResumedClass::def();
template <> const ClassDef& SnapshotClass::def();
template <> const ClassDef& EventClass::def();

}  // namespace revizer::python
