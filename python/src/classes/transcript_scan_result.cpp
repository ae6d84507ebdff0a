// TranscriptScanResult: "Full behavioral scan of a trajectory transcript."
#include "python/src/classes/data_class.h"
#include "python/src/classes/scan_classes.h"
#include "python/src/enums/scan_enums.h"

namespace revizer::python {
namespace {

using result::TranscriptScanResult;

// TranscriptScanResult(outcome=TranscriptOutcome.PARTIAL, aggregate_severity=SignalSeverity.MEDIUM)
PyObject* repr_impl(const TranscriptScanResult& scan) {
  // Only outcome and aggregate_severity print, as enum members; explanation, the descriptions,
  // signals, notes and confidence are left out.
  return ReprText("TranscriptScanResult")
      .member("outcome", scan.outcome)
      .member("aggregate_severity", scan.aggregate_severity)
      .finish();
}

// signals and confidence each have a prop entry carrying stub text and a separate argument entry;
// the five text and enum fields and confidence are positional and required, signals and
// behavioral_notes are keyword lists with defaults, and aggregate_severity is taken as passed
// rather than computed from signals.
constexpr auto kTranscriptScanResult = describe<TranscriptScanResultClass>(
    {.name = "TranscriptScanResult", .doc = "Full behavioral scan of a trajectory transcript.", .repr = &repr_impl},
    pos<arg::Text>("explanation", &TranscriptScanResult::explanation)
        .stub_doc("Why the scan judged the transcript so."),
    pos<arg::Enum<TranscriptOutcome>>("outcome", &TranscriptScanResult::outcome).stub_doc("How the trajectory ended."),
    pos<arg::Text>("outcome_description", &TranscriptScanResult::outcome_description)
        .stub_doc("The outcome, in words."),
    pos<arg::Enum<SignalSeverity>>("aggregate_severity", &TranscriptScanResult::aggregate_severity)
        .stub_doc("The highest severity among the signals."),
    prop("signals", &TranscriptScanResult::signals).stub_doc("The signals detected."),
    pos<arg::Text>("adjudication_summary", &TranscriptScanResult::adjudication_summary)
        .stub_doc("A summary of the adjudications in the transcript."),
    pos<arg::F64>("confidence", &TranscriptScanResult::confidence),
    kw<arg::List<arg::Record<SignalClass>>>("signals", &TranscriptScanResult::signals, "..."),
    kw<arg::List<arg::Text>>("behavioral_notes", &TranscriptScanResult::behavioral_notes, "...")
        .stub_doc("Notes on the agent's behaviour."),
    prop("confidence", &TranscriptScanResult::confidence).stub_doc("The scan's confidence, from 0 to 1."));

}  // namespace

template <>
const ClassDef& TranscriptScanResultClass::def() {
  // The signals argument takes records of SignalClass, so Signal objects are built before the scan
  // result that holds them.
  return data_class<kTranscriptScanResult>();
}

}  // namespace revizer::python
