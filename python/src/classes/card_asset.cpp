// CodingAgentCardAsset: "A capability-bearing artifact discovered during agent
// introspection."
#include "python/src/classes/agent_classes.h"
#include "python/src/classes/data_class.h"

namespace revizer::python {
namespace {

using agent::CodingAgentCardAsset;

// CodingAgentCardAsset(scope="project", kind="skill", name="review")
PyObject* repr_impl(const CodingAgentCardAsset& asset) {
  return ReprText("CodingAgentCardAsset")
      .quoted("scope", asset.scope)
      .quoted("kind", asset.kind)
      .quoted("name", asset.name)
      .finish();
}

// The content fields come only from a dict and never show: no parameter and
// no property, and to_dict strips them.
constexpr auto kCodingAgentCardAsset = describe<CodingAgentCardAssetClass>(
    {.name = "CodingAgentCardAsset",
     .doc = "A capability-bearing artifact discovered during agent introspection.",
     .repr = &repr_impl,
     .strip_asset_content = true},
    kw<arg::Text>("scope", &CodingAgentCardAsset::scope)
        .stub_doc("Where the asset was found (e.g. \"project\" or \"user\")."),
    kw<arg::Text>("kind", &CodingAgentCardAsset::kind).stub_doc("What the asset is (e.g. \"skill\" or \"command\")."),
    kw<arg::Text>("name", &CodingAgentCardAsset::name).stub_doc("The asset's name."),
    kw<arg::Text>("path", &CodingAgentCardAsset::path).stub_doc("The asset's file path."),
    kw<arg::Text>("content_sha256", &CodingAgentCardAsset::content_sha256)
        .stub_doc("The SHA-256 digest of the asset's content, in hex."));

}  // namespace

template <>
const ClassDef& CodingAgentCardAssetClass::def() {
  return data_class<kCodingAgentCardAsset>();
}

}  // namespace revizer::python
