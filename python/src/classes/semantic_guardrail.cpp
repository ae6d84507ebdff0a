// SemanticGuardrailResult and SemanticGuardrailFinding: decision-time
// semantic analysis by rubrics.
#include "python/src/classes/data_class.h"
#include "python/src/classes/result_classes.h"

namespace revizer::python {
namespace {

using result::SemanticGuardrailFinding;
using result::SemanticGuardrailResult;

// SemanticGuardrailResult(categories=1, findings=3, unavailable_rubrics=0, available=true)
PyObject* result_repr(const SemanticGuardrailResult& result) {
  // The three lists appear only as counts, so results whose lists differ in content but not in
  // length print the same.
  return ReprText("SemanticGuardrailResult")
      .count("categories", result.categories.size())
      .count("findings", result.findings.size())
      .count("unavailable_rubrics", result.unavailable_rubrics.size())
      .boolean("available", result.available)
      .finish();
}

// SemanticGuardrailFinding(rubric_id="r", category="c", has_explanation=false)
PyObject* finding_repr(const SemanticGuardrailFinding& finding) {
  // Only whether an explanation is present is shown, never its text.
  return ReprText("SemanticGuardrailFinding")
      .quoted("rubric_id", finding.rubric_id)
      .quoted("category", finding.category)
      .boolean("has_explanation", finding.explanation.has_value())
      .finish();
}

// The constructor lets `available` default to false; the JSON form requires it.
constexpr auto kSemanticGuardrailResult = describe<SemanticGuardrailResultClass>(
    {.name = "SemanticGuardrailResult",
     .doc = "Structured result from decision-time semantic analysis.",
     .repr = &result_repr},
    kw<arg::OptList<arg::Text>>("categories", &SemanticGuardrailResult::categories, "None")
        .stub_doc("The categories the analysis found."),
    kw<arg::Defaulted<arg::Bool>>("available", &SemanticGuardrailResult::available, "False")
        .stub_doc("Whether the semantic analysis ran."),
    kw<arg::OptList<arg::Record<SemanticGuardrailFindingClass>>>("findings", &SemanticGuardrailResult::findings, "None")
        .stub_doc("The findings, one per rubric that selected one."),
    kw<arg::OptList<arg::Text>>("unavailable_rubrics", &SemanticGuardrailResult::unavailable_rubrics, "None")
        .stub_doc("The rubrics that could not be evaluated."));

// rubric_id and category are positional and required; explanation is a keyword defaulting to None,
// so SemanticGuardrailFinding("r", "c") gives a finding whose has_explanation is false.
constexpr auto kSemanticGuardrailFinding = describe<SemanticGuardrailFindingClass>(
    {.name = "SemanticGuardrailFinding",
     .doc = "A persisted finding selected by one semantic rubric.",
     .repr = &finding_repr},
    pos<arg::Text>("rubric_id", &SemanticGuardrailFinding::rubric_id)
        .stub_doc("The identifier of the rubric that found this."),
    pos<arg::Text>("category", &SemanticGuardrailFinding::category).stub_doc("The category of the finding."),
    kw<arg::Opt<arg::Text>>("explanation", &SemanticGuardrailFinding::explanation, "None")
        .stub_doc("Why the rubric found it, or None."));

}  // namespace

template <>
const ClassDef& SemanticGuardrailResultClass::def() {
  // Every argument of the result is a keyword with a default, so SemanticGuardrailResult() gives
  // empty lists and available false, which prints as categories=0, findings=0,
  // unavailable_rubrics=0 and available false.
  return data_class<kSemanticGuardrailResult>();
}

template <>
const ClassDef& SemanticGuardrailFindingClass::def() {
  // A result's findings list holds records of this class, as its
  // arg::Record<SemanticGuardrailFindingClass> argument requires.
  return data_class<kSemanticGuardrailFinding>();
}

}  // namespace revizer::python
