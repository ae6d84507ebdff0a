// PolicyMetadata: "Cedar policy metadata."
#include "python/src/classes/data_class.h"
#include "python/src/classes/result_classes.h"

namespace revizer::python {
namespace {

using result::PolicyMetadata;
using OptText = arg::Opt<arg::Text>;

// PolicyMetadata(policy_id="p"), or PolicyMetadata() without an id.
PyObject* repr_impl(const PolicyMetadata& policy) {
  // The builder is kept as a variable because policy_id is added only when it is present.
  ReprText repr("PolicyMetadata");
  // Only policy_id can appear. description, escalate, escalate_arg and metadata are never shown,
  // so a metadata object with no id prints as PolicyMetadata().
  if (policy.policy_id) repr.quoted("policy_id", *policy.policy_id);
  return repr.finish();
}

// Every argument is a keyword argument with a default, so PolicyMetadata() with no arguments is
// valid. escalate defaults to False. metadata takes text keys and values and defaults to None.
constexpr auto kPolicyMetadata = describe<PolicyMetadataClass>(
    {.name = "PolicyMetadata", .doc = "Cedar policy metadata.", .repr = &repr_impl},
    kw<OptText>("policy_id", &PolicyMetadata::policy_id, "None").stub_doc("The deciding policy's identifier, or None."),
    kw<OptText>("description", &PolicyMetadata::description, "None").stub_doc("What the policy is for, or None."),
    kw<arg::Defaulted<arg::Bool>>("escalate", &PolicyMetadata::escalate, "False")
        .doc("Whether this policy requires escalation to a human or other oracle."),
    kw<OptText>("escalate_arg", &PolicyMetadata::escalate_arg, "None").doc("The argument passed to @escalate, if any."),
    kw<arg::NoneDefaulted<arg::StrMap>>("metadata", &PolicyMetadata::metadata, "None")
        .stub_doc("The policy's further annotations, as text keys and values."));

}  // namespace

template <>
const ClassDef& PolicyMetadataClass::def() {
  // Returns the ClassDef built from kPolicyMetadata.
  return data_class<kPolicyMetadata>();
}

}  // namespace revizer::python
