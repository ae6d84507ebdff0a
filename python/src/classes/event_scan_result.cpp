// EventScanResult: "Structured result of scanning a single trajectory event."
#include "python/src/classes/data_class.h"
#include "python/src/classes/scan_classes.h"
#include "python/src/enums/scan_enums.h"

namespace revizer::python {
namespace {

using result::EventScanResult;

// EventScanResult(message_type="tool_call", confidence=0.93): the message
// type as its quoted value text, not as a member.
PyObject* repr_impl(const EventScanResult& scan) {
  // The repr shows only two fields. json::enum_row(...).value gives the enum's JSON text, so the
  // repr prints message_type="tool_call" instead of a Python enum member. confidence is written as
  // a decimal number.
  return ReprText("EventScanResult")
      .quoted("message_type", json::enum_row(scan.message_type).value)
      .decimal("confidence", scan.confidence)
      .finish();
}

// The constructor lets `is_side_effecting` default to false; the JSON form
// requires it.
constexpr auto kEventScanResult = describe<EventScanResultClass>(
    {.name = "EventScanResult", .doc = "Structured result of scanning a single trajectory event.", .repr = &repr_impl},
    pos<arg::Text>("explanation", &EventScanResult::explanation).stub_doc("Why the scan judged the event so."),
    pos<arg::Enum<MessageType>>("message_type", &EventScanResult::message_type)
        .stub_doc("What kind of message the event is."),
    pos<arg::Enum<AgentIntent>>("intent", &EventScanResult::intent).stub_doc("What the agent intends with it."),
    pos<arg::Text>("description", &EventScanResult::description).stub_doc("What the event does."),
    pos<arg::F64>("confidence", &EventScanResult::confidence),
    kw<arg::List<arg::Text>>("key_entities", &EventScanResult::key_entities, "...")
        .stub_doc("The entities the event touches (files, hosts, ...)."),
    kw<arg::Defaulted<arg::Bool>>("is_side_effecting", &EventScanResult::is_side_effecting, "False")
        .stub_doc("Whether the event changes anything outside the agent."),
    kw<arg::List<arg::Record<SignalClass>>>("signals", &EventScanResult::signals, "...")
        .stub_doc("The signals detected."),
    prop("confidence", &EventScanResult::confidence).stub_doc("The scan's confidence, from 0 to 1."),
    kw<arg::Opt<arg::RequiredList<arg::F64>>>("embedding", &EventScanResult::embedding, "None")
        .stub_doc("The event's embedding vector, or None."));

}  // namespace

// The constructor takes explanation, message_type, intent, description and confidence as
// positional arguments, in that order. key_entities, is_side_effecting, signals and embedding are
// keyword arguments. confidence appears twice in the description: once as the fifth positional
// argument, and once as a prop that carries its stub doc.
template <>
const ClassDef& EventScanResultClass::def() {
  // kEventScanResult is a constexpr value passed as a template argument, so everything given to
  // describe must stay usable in a constant expression.
  return data_class<kEventScanResult>();
}

}  // namespace revizer::python
