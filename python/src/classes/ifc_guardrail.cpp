// IfcGuardrailResult: the information-flow guardrail.
#include "python/src/classes/data_class.h"
#include "python/src/classes/result_classes.h"

namespace revizer::python {
namespace {

using result::IfcGuardrailResult;
using OptText = arg::Opt<arg::Text>;

// IfcGuardrailResult(label=restricted, fallback_reason=None, available=None,
// has_explanation=false): the one repr whose texts stand unquoted.
PyObject* repr_impl(const IfcGuardrailResult& result) {
  // available has three states. An unset optional prints None, true prints true and false prints
  // false. A record that reported available=False therefore shows available=false, not None.
  const char* available = !result.available ? "None" : *result.available ? "true" : "false";
  // plain writes text without quotes, so label and fallback_reason appear bare, for example
  // label=restricted. A missing fallback_reason prints the word None. explanation is reduced to a
  // has_explanation flag.
  return ReprText("IfcGuardrailResult")
      .plain("label", result.label)
      .plain("fallback_reason", result.fallback_reason ? std::string_view(*result.fallback_reason) : "None")
      .plain("available", available)
      .boolean("has_explanation", result.explanation.has_value())
      .finish();
}

// label is the only positional argument and is required. fallback_reason, available and
// explanation are keyword arguments that default to None.
constexpr auto kIfcGuardrailResult = describe<IfcGuardrailResultClass>(
    {.name = "IfcGuardrailResult", .doc = "Structured guardrail results captured during adjudication.", .repr = &repr_impl},
    pos<arg::Text>("label", &IfcGuardrailResult::label).stub_doc("The information-flow label given to the event."),
    kw<OptText>("fallback_reason", &IfcGuardrailResult::fallback_reason, "None")
        .stub_doc("Why a fallback label was used, or None."),
    kw<arg::Opt<arg::Bool>>("available", &IfcGuardrailResult::available, "None")
        .doc("`None` on records written before availability was reported."),
    kw<OptText>("explanation", &IfcGuardrailResult::explanation, "None").stub_doc("Why the label was given, or None."));

}  // namespace

template <>
const ClassDef& IfcGuardrailResultClass::def() {
  // Returns the ClassDef built from kIfcGuardrailResult.
  return data_class<kIfcGuardrailResult>();
}

}  // namespace revizer::python
