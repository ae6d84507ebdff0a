// Adjudicated: "Policy evaluation result (control event)." The client's
// answer for each event and a control payload; besides the data-class rows
// it has three factories and the two deny texts.
#include "model/result/deny_message.h"
#include "python/src/classes/data_class.h"
#include "python/src/classes/result_classes.h"
#include "python/src/enums/result_enums.h"

namespace revizer::python {
namespace {

using result::Adjudicated;

// Adjudicated(decision=Decision.DENY, mode=Mode.MONITOR)
PyObject* repr_impl(const Adjudicated& result) {
  // Only decision and mode are shown, each as Class.MEMBER; reason, metadata, guardrails, steering
  // and policy_sources are left out.
  return ReprText("Adjudicated").member("decision", result.decision).member("mode", result.mode).finish();
}

// `policy_sources` comes only from decoding: it has no parameter.
constexpr auto kAdjudicated = describe<AdjudicatedClass>(
    {.name = "Adjudicated", .doc = "Policy evaluation result (control event).", .repr = &repr_impl},
    pos<arg::Enum<Decision>>("decision", &Adjudicated::decision)
        .stub_doc("The verdict: Decision.ALLOW, Decision.DENY or Decision.ESCALATE."),
    kw<arg::NoneDefaulted<arg::Enum<Mode>>>("mode", &Adjudicated::mode, "None")
        .stub_doc("The mode the policies were evaluated in (Mode.MONITOR when not given)."),
    kw<arg::Opt<arg::Text>>("reason", &Adjudicated::reason, "None").stub_doc("Why the decision was taken, or None."),
    kw<arg::OptList<arg::Record<PolicyMetadataClass>>>("metadata", &Adjudicated::metadata, "None")
        .stub_doc("The deciding policies."),
    kw<arg::Opt<arg::Record<GuardrailResultsClass>>>("guardrails", &Adjudicated::guardrails, "None")
        .stub_doc("The guardrails' results, or None."),
    kw<arg::Opt<arg::Record<SteeringClass>>>("steering", &Adjudicated::steering, "None")
        .stub_doc("Steering for the agent (Steer mode, on deny), or None."),
    prop("policy_sources", &Adjudicated::policy_sources)
        .stub_doc("The policy-set revisions evaluated (only in results from the service)."));

// One factory per decision, chosen by template argument; every field other than the decision keeps
// the record's default.
template <result::Decision D>
PyObject* decided() {
  // The record is default-constructed, so mode and the optional fields are whatever the record
  // defaults to, not the constructor's None handling.
  Adjudicated result;
  result.decision = D;
  return create_object<AdjudicatedClass>(std::move(result));
}

PyObject* format_policy_context_impl(const Adjudicated& result) {
  // The text is built from the metadata alone; py_value turns it into a Python object.
  return py_value(result::policy_context_text(result.metadata));
}

// `$self` in the text signature marks the bound instance, so Python's signature shows only
// default_reason.
constexpr auto kDenyMessage = signature("Adjudicated", "deny_message",
                                        "deny_message($self, default_reason)\n--\n\n"
                                        "Build a deny message with policy context appended.",
                                        pos("default_reason"));

PyObject* deny_message_impl(const Adjudicated& result, std::string_view default_reason) {
  // result::deny_message composes the text from the whole record and default_reason; new_str turns
  // it into a Python str.
  return new_str(result::deny_message(result, default_reason));
}

}  // namespace

template <>
const ClassDef& AdjudicatedClass::def() {
  using enum result::Decision;
  // Three static factories come from decided, and there are two instance methods; the `using enum`
  // above lets Allow, Deny and Escalate name the decisions.
  return data_class<kAdjudicated>({.methods = {
      static_method<&decided<Allow>>("allow", "allow()\n--\n\nCreate an allow decision."),
      static_method<&decided<Deny>>("deny", "deny()\n--\n\nCreate a deny decision."),
      static_method<&decided<Escalate>>("escalate", "escalate()\n--\n\nCreate an escalate decision."),
      method<AdjudicatedClass, &format_policy_context_impl>(
          "format_policy_context",
          "format_policy_context($self)\n--\n\nFormat policy metadata into a structured context string."),
      method<AdjudicatedClass, kDenyMessage, &deny_message_impl, arg::TextView>(),
  },
  .stub =
      "    @staticmethod\n    def allow() -> Adjudicated: ...\n"
      "    @staticmethod\n    def deny() -> Adjudicated: ...\n"
      "    @staticmethod\n    def escalate() -> Adjudicated: ...\n"
      "    def format_policy_context(self) -> str: ...\n"
      "    def deny_message(self, default_reason: str) -> str: ...\n"});
}

}  // namespace revizer::python
