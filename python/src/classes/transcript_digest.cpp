// TranscriptDigest and TranscriptPhase: the hierarchical summary of a whole
// transcript and its work phases.
#include "python/src/classes/data_class.h"
#include "python/src/classes/scan_classes.h"

namespace revizer::python {
namespace {

using result::TranscriptDigest;
using result::TranscriptPhase;

// TranscriptDigest(title="Fix the build", total_events=42)
PyObject* digest_repr(const TranscriptDigest& digest) {
  // total_events is a stored field printed as an integer, while the phase repr below counts
  // event_indices; nothing here ties the total to the phases.
  return ReprText("TranscriptDigest").quoted("title", digest.title).integer("total_events", digest.total_events).finish();
}

// TranscriptPhase(name="setup", events=3)
PyObject* phase_repr(const TranscriptPhase& phase) {
  // events is the length of event_indices, not a stored count.
  return ReprText("TranscriptPhase").quoted("name", phase.name).count("events", phase.event_indices.size()).finish();
}

// The prop entries for interim, total_events and side_effecting_count carry the stub text, as
// their arguments carry none; the three text fields and both counts are positional and required,
// while phases, files_modified and tools_used default to lists shown as "..." and interim to
// False.
constexpr auto kTranscriptDigest = describe<TranscriptDigestClass>(
    {.name = "TranscriptDigest", .doc = "Hierarchical summary of an entire trajectory transcript.", .repr = &digest_repr},
    pos<arg::Text>("trajectory_id", &TranscriptDigest::trajectory_id)
        .stub_doc("The trajectory the transcript belongs to."),
    pos<arg::Text>("title", &TranscriptDigest::title).stub_doc("A title for the transcript."),
    pos<arg::Text>("summary", &TranscriptDigest::summary).stub_doc("A summary of the transcript."),
    prop("interim", &TranscriptDigest::interim).stub_doc("Whether the digest covers a trajectory still running."),
    pos<arg::U32>("total_events", &TranscriptDigest::total_events),
    pos<arg::U32>("side_effecting_count", &TranscriptDigest::side_effecting_count),
    kw<arg::List<arg::Record<TranscriptPhaseClass>>>("phases", &TranscriptDigest::phases, "...")
        .stub_doc("The work phases, in order."),
    kw<arg::List<arg::Text>>("files_modified", &TranscriptDigest::files_modified, "...")
        .stub_doc("The files the agent changed."),
    kw<arg::List<arg::Text>>("tools_used", &TranscriptDigest::tools_used, "...").stub_doc("The tools the agent used."),
    kw<arg::Defaulted<arg::Bool>>("interim", &TranscriptDigest::interim, "False"),
    prop("total_events", &TranscriptDigest::total_events).stub_doc("How many events the transcript has."),
    prop("side_effecting_count", &TranscriptDigest::side_effecting_count)
        .stub_doc("How many of them change anything outside the agent."));

// name and description are required positionals; event_indices is a keyword list of arg::U32
// values with a default.
constexpr auto kTranscriptPhase = describe<TranscriptPhaseClass>(
    {.name = "TranscriptPhase", .doc = "A logical work phase within a trajectory transcript.", .repr = &phase_repr},
    pos<arg::Text>("name", &TranscriptPhase::name).stub_doc("The phase's name."),
    pos<arg::Text>("description", &TranscriptPhase::description).stub_doc("What happened in the phase."),
    kw<arg::List<arg::U32>>("event_indices", &TranscriptPhase::event_indices, "...")
        .stub_doc("The indices of the phase's events."));

}  // namespace

template <>
const ClassDef& TranscriptDigestClass::def() {
  // A digest's phases are records of TranscriptPhaseClass, so TranscriptDigest("t-1", "Fix the
  // build", "s", 42, 3, phases=[TranscriptPhase("setup", "Install deps")]) builds one with one
  // phase.
  return data_class<kTranscriptDigest>();
}

template <>
const ClassDef& TranscriptPhaseClass::def() {
  // Each def returns the table built from its own constant above.
  return data_class<kTranscriptPhase>();
}

}  // namespace revizer::python
