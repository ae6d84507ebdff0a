// AgentCardMetadata: "Metadata for a CodingAgentCard (schema and hook versions)."
#include "python/src/classes/agent_classes.h"
#include "python/src/classes/data_class.h"

namespace revizer::python {
namespace {

using agent::AgentCardMetadata;

// AgentCardMetadata(schema_version="1", hook_version="2")
PyObject* repr_impl(const AgentCardMetadata& metadata) {
  // Both versions are written with quoted(), so they show as quoted text even when they look like
  // numbers: "1", not 1.
  return ReprText("AgentCardMetadata")
      .quoted("schema_version", metadata.schema_version)
      .quoted("hook_version", metadata.hook_version)
      .finish();
}

// Both rows are keywords and neither is given a default text.
constexpr auto kAgentCardMetadata = describe<AgentCardMetadataClass>(
    {.name = "AgentCardMetadata", .doc = "Metadata for a CodingAgentCard (schema and hook versions).",
     .repr = &repr_impl},
    kw<arg::Text>("schema_version", &AgentCardMetadata::schema_version).stub_doc("The version of the card's schema."),
    kw<arg::Text>("hook_version", &AgentCardMetadata::hook_version)
        .stub_doc("The version of the hook that wrote the card."));

}  // namespace

template <>
const ClassDef& AgentCardMetadataClass::def() {
  // No option is switched off, so to_dict, from_dict and the comparison all come from the generic
  // table; to_dict keeps every field.
  return data_class<kAgentCardMetadata>();
}

}  // namespace revizer::python
