// SignatureGuardrailResult and SignatureGuardrailMatch: signature-based
// (YARA rule) scanning.
#include "python/src/classes/data_class.h"
#include "python/src/classes/result_classes.h"

namespace revizer::python {
namespace {

using result::SignatureGuardrailMatch;
using result::SignatureGuardrailResult;

// SignatureGuardrailResult(triggered=true, matches=0)
PyObject* result_repr(const SignatureGuardrailResult& result) {
  // triggered is printed from its own field rather than from matches, so triggered=true with
  // matches=0 is a possible repr.
  return ReprText("SignatureGuardrailResult")
      .boolean("triggered", result.triggered)
      .count("matches", result.matches.size())
      .finish();
}

// SignatureGuardrailMatch(rule="r1", namespace=Some("ns"))
PyObject* match_repr(const SignatureGuardrailMatch& match) {
  // The member is namespace_ because namespace is a C++ keyword; the Python argument and repr
  // label keep the name namespace.
  return ReprText("SignatureGuardrailMatch")
      .quoted("rule", match.rule)
      .optional_text("namespace", match.namespace_)
      .finish();
}

// Only triggered is required; severity, categories and matches are keywords defaulting to None,
// and this table does not derive triggered or severity from matches.
constexpr auto kSignatureGuardrailResult = describe<SignatureGuardrailResultClass>(
    {.name = "SignatureGuardrailResult",
     .doc = "Structured results from signature-based guardrail scanning.",
     .repr = &result_repr},
    pos<arg::Bool>("triggered", &SignatureGuardrailResult::triggered).stub_doc("Whether any signature matched."),
    kw<arg::Opt<arg::Text>>("severity", &SignatureGuardrailResult::severity, "None")
        .stub_doc("The highest severity among the matches, or None."),
    kw<arg::OptList<arg::Text>>("categories", &SignatureGuardrailResult::categories, "None")
        .stub_doc("The categories of the matched rules."),
    kw<arg::OptList<arg::Record<SignatureGuardrailMatchClass>>>("matches", &SignatureGuardrailResult::matches, "None")
        .stub_doc("The rules that matched."));

// rule is required; metadata is NoneDefaulted, as are the text fields elsewhere documented as
// empty when not given, so omitting it gives an empty map rather than None.
constexpr auto kSignatureGuardrailMatch = describe<SignatureGuardrailMatchClass>(
    {.name = "SignatureGuardrailMatch", .doc = "One matched YARA signature rule.", .repr = &match_repr},
    pos<arg::Text>("rule", &SignatureGuardrailMatch::rule).stub_doc("The name of the signature rule that matched."),
    kw<arg::Opt<arg::Text>>("namespace", &SignatureGuardrailMatch::namespace_, "None")
        .stub_doc("The rule's namespace, or None."),
    kw<arg::NoneDefaulted<arg::StrMap>>("metadata", &SignatureGuardrailMatch::metadata, "None")
        .stub_doc("The rule's metadata, as text keys and values."));

}  // namespace

template <>
const ClassDef& SignatureGuardrailResultClass::def() {
  // Each specialization returns the table built for its own class from the constants above.
  return data_class<kSignatureGuardrailResult>();
}

template <>
const ClassDef& SignatureGuardrailMatchClass::def() {
  // The result's matches list holds records of this class through
  // arg::Record<SignatureGuardrailMatchClass>.
  return data_class<kSignatureGuardrailMatch>();
}

}  // namespace revizer::python
