// Signal: "A concrete signal detected in a trajectory event or transcript."
#include "python/src/classes/data_class.h"
#include "python/src/classes/scan_classes.h"
#include "python/src/enums/scan_enums.h"

namespace revizer::python {
namespace {

using result::Signal;

// Signal(focus=SignalFocus.AGENT, severity=SignalSeverity.HIGH, description="x")
PyObject* repr_impl(const Signal& signal) {
  // category and evidence_indices are left out of the repr, so signals differing only in them
  // print the same.
  return ReprText("Signal")
      .member("focus", signal.focus)
      .member("severity", signal.severity)
      .quoted("description", signal.description)
      .finish();
}

// focus, category, severity and description are positional and required, the three enums taken as
// members of their enum types; evidence_indices is a keyword list of arg::U32 values whose default
// the stub shows as "...".
constexpr auto kSignal = describe<SignalClass>(
    {.name = "Signal", .doc = "A concrete signal detected in a trajectory event or transcript.", .repr = &repr_impl},
    pos<arg::Enum<SignalFocus>>("focus", &Signal::focus)
        .stub_doc("What the signal is about: the environment, the agent or governance."),
    pos<arg::Enum<SignalCategory>>("category", &Signal::category).stub_doc("The signal's category."),
    pos<arg::Enum<SignalSeverity>>("severity", &Signal::severity).stub_doc("How severe the signal is."),
    pos<arg::Text>("description", &Signal::description).stub_doc("What was detected."),
    kw<arg::List<arg::U32>>("evidence_indices", &Signal::evidence_indices, "...")
        .stub_doc("The indices of the events that show it."));

}  // namespace

template <>
const ClassDef& SignalClass::def() {
  // Signals inside a TranscriptScanResult are records of this class.
  return data_class<kSignal>();
}

}  // namespace revizer::python
