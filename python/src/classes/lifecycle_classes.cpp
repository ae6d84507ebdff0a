// Started, Completed, Failed, Terminated, Suspended and Resumed: the life of
// an agent run. Texts are shown whole in the reprs.
#include "python/src/classes/agent_classes.h"
#include "python/src/classes/data_class.h"
#include "python/src/classes/event_classes.h"

namespace revizer::python {
namespace {

using event::Completed;
using event::Started;
using event::Failed;
using event::Resumed;
using event::Suspended;
using event::Terminated;

// Started(agent_id="a1"): the task is not shown.
PyObject* started_repr(const Started& started) {
  // Only the id of the nested agent record is shown, quoted in full. The optional task never
  // appears.
  return ReprText("Started").quoted("agent_id", started.agent.id).finish();
}

// Its dict form drops inline asset content from the agent's card.
constexpr auto kStarted = describe<StartedClass>(
    {.name = "Started", .doc = "Agent started.", .repr = &started_repr, .strip_asset_content = true},
    pos<arg::Record<AgentClass>>("agent", &Started::agent).stub_doc("The agent that started."),
    kw<arg::Opt<arg::Text>>("task", &Started::task, "None").stub_doc("The task it started on, or None."));

// Completed(summary="...") or Completed() without one.
PyObject* completed_repr(const Completed& completed) {
  // The builder is a named variable, not a single chain, because the summary field is added only
  // when it is present.
  ReprText repr("Completed");
  // A Completed with no summary prints as Completed(), with no arguments shown.
  if (completed.summary) repr.quoted("summary", *completed.summary);
  return repr.finish();
}

// summary is the only field and an optional keyword, so Completed() with no arguments is valid.
constexpr auto kCompleted = describe<CompletedClass>(
    {.name = "Completed", .doc = "Agent completed successfully.", .repr = &completed_repr},
    kw<arg::Opt<arg::Text>>("summary", &Completed::summary, "None").stub_doc("A summary of what was done, or None."));

// The reason is quoted in full, with no truncation.
PyObject* failed_repr(const Failed& failed) { return ReprText("Failed").quoted("reason", failed.reason).finish(); }

// reason is required and positional, so Failed("timeout") and Failed(reason="timeout") both work.
constexpr auto kFailed = describe<FailedClass>({.name = "Failed", .doc = "Agent failed.", .repr = &failed_repr},
                                               pos<arg::Text>("reason", &Failed::reason)
                                                   .stub_doc("Why the agent failed."));

PyObject* terminated_repr(const Terminated& terminated) {
  // Both fields are quoted in full, in constructor order.
  return ReprText("Terminated")
      .quoted("reason", terminated.reason)
      .quoted("terminated_by", terminated.terminated_by)
      .finish();
}

// Both arguments are required and positional, in this order: Terminated("quota", "operator") sets
// reason to "quota" and terminated_by to "operator".
constexpr auto kTerminated = describe<TerminatedClass>(
    {.name = "Terminated", .doc = "Agent terminated externally.", .repr = &terminated_repr},
    pos<arg::Text>("reason", &Terminated::reason).stub_doc("Why the agent was terminated."),
    pos<arg::Text>("terminated_by", &Terminated::terminated_by).stub_doc("Who terminated it."));

PyObject* suspended_repr(const Suspended& suspended) {
  // Shows the one required field, quoted.
  return ReprText("Suspended").quoted("reason", suspended.reason).finish();
}

// reason is the only argument and is required.
constexpr auto kSuspended = describe<SuspendedClass>(
    {.name = "Suspended", .doc = "Agent suspended.", .repr = &suspended_repr},
    pos<arg::Text>("reason", &Suspended::reason).stub_doc("Why the agent was suspended."));

PyObject* resumed_repr(const Resumed& resumed) {
  // Shows who resumed the run, quoted.
  return ReprText("Resumed").quoted("resumed_by", resumed.resumed_by).finish();
}

// resumed_by is the only argument and is required.
constexpr auto kResumed = describe<ResumedClass>({.name = "Resumed", .doc = "Agent resumed.", .repr = &resumed_repr},
                                                 pos<arg::Text>("resumed_by", &Resumed::resumed_by)
                                                     .stub_doc("Who resumed the agent."));

}  // namespace

// Each of the six specializations below returns the ClassDef built from its own constexpr
// description above, matching the declarations in event_classes.h.
template <>
const ClassDef& StartedClass::def() {
  return data_class<kStarted>();
}
template <>
const ClassDef& CompletedClass::def() {
  return data_class<kCompleted>();
}
template <>
const ClassDef& FailedClass::def() {
  return data_class<kFailed>();
}
template <>
const ClassDef& TerminatedClass::def() {
  return data_class<kTerminated>();
}
template <>
const ClassDef& SuspendedClass::def() {
  return data_class<kSuspended>();
}
template <>
const ClassDef& ResumedClass::def() {
  return data_class<kResumed>();
}

}  // namespace revizer::python
