// GuardrailResults: "Structured guardrail results captured during
// adjudication."
#include "python/src/classes/data_class.h"
#include "python/src/classes/result_classes.h"

namespace revizer::python {
namespace {

using result::GuardrailResults;

// GuardrailResults(has_signature=false, has_ifc=true, has_semantic=false)
PyObject* repr_impl(const GuardrailResults& results) {
  // Only the presence of each guardrail result is shown, never its contents. An instance built
  // with no arguments prints has_signature=false, has_ifc=false, has_semantic=false.
  return ReprText("GuardrailResults")
      .boolean("has_signature", results.signature.has_value())
      .boolean("has_ifc", results.ifc.has_value())
      .boolean("has_semantic", results.semantic.has_value())
      .finish();
}

// All three fields are optional keyword arguments with a default of None. GuardrailResults() is
// therefore valid and holds no results, and any subset of the three can be given by name.
constexpr auto kGuardrailResults = describe<GuardrailResultsClass>(
    {.name = "GuardrailResults", .doc = "Structured guardrail results captured during adjudication.", .repr = &repr_impl},
    kw<arg::Opt<arg::Record<SignatureGuardrailResultClass>>>("signature", &GuardrailResults::signature, "None")
        .stub_doc("The signature guardrail's result, or None."),
    kw<arg::Opt<arg::Record<IfcGuardrailResultClass>>>("ifc", &GuardrailResults::ifc, "None")
        .stub_doc("The information-flow guardrail's result, or None."),
    kw<arg::Opt<arg::Record<SemanticGuardrailResultClass>>>("semantic", &GuardrailResults::semantic, "None")
        .stub_doc("The semantic guardrail's result, or None."));

}  // namespace

template <>
const ClassDef& GuardrailResultsClass::def() {
  // data_class turns the constexpr description into the ClassDef returned to callers.
  return data_class<kGuardrailResults>();
}

}  // namespace revizer::python
