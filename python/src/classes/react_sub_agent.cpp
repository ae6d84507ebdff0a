// ReActSubAgentDescriptor: "Static capability metadata for one ReAct sub-agent."
#include "python/src/classes/agent_classes.h"
#include "python/src/classes/data_class.h"

namespace revizer::python {
namespace {

using agent::ReActSubAgentDescriptor;

// ReActSubAgentDescriptor(name="planner", parent_path=["root"], collaboration_mode="")
PyObject* repr_impl(const ReActSubAgentDescriptor& sub) {
  // The repr prints name, parent_path and collaboration_mode only; description, model and
  // owned_tool_names are left out, so two descriptors that differ only in those fields print the
  // same text.
  return ReprText("ReActSubAgentDescriptor")
      .quoted("name", sub.name)
      .texts("parent_path", sub.parent_path)
      .quoted("collaboration_mode", sub.collaboration_mode)
      .finish();
}

// Stored as given: only a card puts its sub-agents' tool names in order.
constexpr auto kReActSubAgentDescriptor = describe<ReActSubAgentDescriptorClass>(
    {.name = "ReActSubAgentDescriptor",
     .doc = "Static capability metadata for one ReAct sub-agent.",
     .repr = &repr_impl},
    kw<arg::Text>("name", &ReActSubAgentDescriptor::name).stub_doc("The sub-agent's name."),
    kw<arg::OptList<arg::Text>>("parent_path", &ReActSubAgentDescriptor::parent_path, "None")
        .stub_doc("The names of the agents above this one, outermost first."),
    kw<arg::NoneDefaulted<arg::Text>>("description", &ReActSubAgentDescriptor::description, "None")
        .stub_doc("What the sub-agent does (empty when not given)."),
    kw<arg::Opt<arg::Text>>("model", &ReActSubAgentDescriptor::model, "None")
        .stub_doc("The model the sub-agent runs on, or None."),
    kw<arg::NoneDefaulted<arg::Text>>("collaboration_mode", &ReActSubAgentDescriptor::collaboration_mode, "None")
        .stub_doc("How the sub-agent works with its parent (free text, empty when not given)."),
    kw<arg::OptList<arg::Text>>("owned_tool_names", &ReActSubAgentDescriptor::owned_tool_names, "None")
        .stub_doc("The names of the tools this sub-agent owns."));

}  // namespace

// The card's sub_agents argument takes arg::Record<ReActSubAgentDescriptorClass>, so the
// descriptors a card holds are records of the class this def describes.
template <>
const ClassDef& ReActSubAgentDescriptorClass::def() {
  // Built from kReActSubAgentDescriptor with no finishing hook; name is the only argument without
  // a default, so it is the one a caller must pass, and the other five fall back to their None
  // defaults.
  return data_class<kReActSubAgentDescriptor>();
}

}  // namespace revizer::python
