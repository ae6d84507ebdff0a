// CodingAgentCard: "Universal capability document for a coding agent runtime
// (SBOM-like)."
#include "python/src/classes/agent_classes.h"
#include "python/src/classes/data_class.h"

namespace revizer::python {
namespace {

using agent::CodingAgentCard;

// CodingAgentCard(model=None, workspace_root="/w", execution_mode="default", tools=0, assets=1, settings=2)
PyObject* repr_impl(const CodingAgentCard& card) {
  // Model goes through optional_text, so a missing model shows as None rather than as quoted text.
  // The tools count reads only capabilities.tools; the hook commands, slash commands, named agents
  // and skills do not show here. The asset and settings lists show only as counts.
  return ReprText("CodingAgentCard")
      .optional_text("model", card.model)
      .quoted("workspace_root", card.workspace_root)
      .quoted("execution_mode", card.execution_mode)
      .count("tools", card.capabilities.tools.size())
      .count("assets", card.assets.size())
      .count("settings", card.settings.size())
      .finish();
}

// Model and capabilities each have two rows: a keyword that sets them in the constructor and a
// prop that reads them back, placed apart in the table. The metadata, workspace_root,
// execution_mode and capabilities keywords carry no default text. system_instruction and
// normalized_context are NoneDefaulted: left out or None, they keep the member's own default.
// Setting strip_asset_content makes to_dict drop the inline asset content the listed assets carry.
constexpr auto kCodingAgentCard = describe<CodingAgentCardClass>(
    {.name = "CodingAgentCard",
     .doc = "Universal capability document for a coding agent runtime (SBOM-like).",
     .repr = &repr_impl,
     .strip_asset_content = true},
    kw<arg::Record<AgentCardMetadataClass>>("metadata", &CodingAgentCard::metadata)
        .stub_doc("The card's schema and hook versions."),
    prop("model", &CodingAgentCard::model).stub_doc("The model the agent runs on, or None."),
    kw<arg::Text>("workspace_root", &CodingAgentCard::workspace_root)
        .stub_doc("The root directory of the agent's workspace."),
    kw<arg::Text>("execution_mode", &CodingAgentCard::execution_mode)
        .stub_doc("The agent's execution or permission mode (e.g. \"acceptEdits\")."),
    kw<arg::Record<CodingAgentCardCapabilitiesClass>>("capabilities", &CodingAgentCard::capabilities),
    kw<arg::Opt<arg::Text>>("model", &CodingAgentCard::model, "None"),
    kw<arg::NoneDefaulted<arg::Text>>("system_instruction", &CodingAgentCard::system_instruction, "None")
        .stub_doc("The agent's system instruction (empty when not given)."),
    prop("capabilities", &CodingAgentCard::capabilities)
        .stub_doc("What the agent can do: tools, hooks, commands, agents, skills."),
    kw<arg::OptList<arg::Record<CodingAgentCardAssetClass>>>("assets", &CodingAgentCard::assets, "None")
        .stub_doc("The capability-bearing artifacts found in the workspace and the user's configuration."),
    kw<arg::OptList<arg::Record<CodingAgentCardSettingsSnapshotClass>>>("settings", &CodingAgentCard::settings, "None")
        .stub_doc("The settings files the runtime read, each as a snapshot."),
    kw<arg::NoneDefaulted<arg::StrMap>>("normalized_context", &CodingAgentCard::normalized_context, "None")
        .stub_doc("Further context of the runtime, as text keys and values."));

}  // namespace

// The card's ClassDef comes straight from its description, with no hand-written members.
template <>
const ClassDef& CodingAgentCardClass::def() {
  // The record's nested metadata, capabilities, assets and settings rows are bound through their
  // own data classes. Each of those classes must therefore have its own def() for this one to
  // work.
  return data_class<kCodingAgentCard>();
}

}  // namespace revizer::python
