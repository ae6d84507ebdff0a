// CodingAgentCardCapabilities: "Capabilities section of a CodingAgentCard."
#include "python/src/classes/agent_classes.h"
#include "python/src/classes/data_class.h"

namespace revizer::python {
namespace {

using agent::CodingAgentCardCapabilities;
using TextList = arg::OptList<arg::Text>;

// CodingAgentCardCapabilities(tools=1, hook_commands=0, slash_commands=2, named_agents=0, skills=3)
PyObject* repr_impl(const CodingAgentCardCapabilities& caps) {
  // Each list is shown by its size alone, never its entries: a card whose capabilities hold one
  // tool and three skills reads tools=1 and skills=3. A field left out or passed as None comes in
  // as an empty list and shows 0.
  return ReprText("CodingAgentCardCapabilities")
      .count("tools", caps.tools.size())
      .count("hook_commands", caps.hook_commands.size())
      .count("slash_commands", caps.slash_commands.size())
      .count("named_agents", caps.named_agents.size())
      .count("skills", caps.skills.size())
      .finish();
}

// Every row is a keyword-only OptList with the default text "None", so
// CodingAgentCardCapabilities() with no arguments is valid and gives five empty lists. Passing
// None for a row gives the same empty list as leaving it out.
constexpr auto kCodingAgentCardCapabilities = describe<CodingAgentCardCapabilitiesClass>(
    {.name = "CodingAgentCardCapabilities", .doc = "Capabilities section of a CodingAgentCard.", .repr = &repr_impl},
    kw<arg::OptList<arg::Record<ToolClass>>>("tools", &CodingAgentCardCapabilities::tools, "None")
        .stub_doc("The tools the agent may call."),
    kw<TextList>("hook_commands", &CodingAgentCardCapabilities::hook_commands, "None")
        .stub_doc("The hook commands configured for the agent."),
    kw<TextList>("slash_commands", &CodingAgentCardCapabilities::slash_commands, "None")
        .stub_doc("The slash commands the agent offers."),
    kw<TextList>("named_agents", &CodingAgentCardCapabilities::named_agents, "None")
        .stub_doc("The named (sub-)agents the agent can start."),
    kw<TextList>("skills", &CodingAgentCardCapabilities::skills, "None").stub_doc("The skills the agent has."));

}  // namespace

// The capabilities class takes all of its behaviour from the generic table. That is a constructor
// from the rows above, to_dict, the static from_dict and field-by-field ==/!=, since none of those
// options are switched off.
template <>
const ClassDef& CodingAgentCardCapabilitiesClass::def() {
  // data_class builds the ClassDef once, on the first call, into a function-local static; later
  // calls return that same object.
  return data_class<kCodingAgentCardCapabilities>();
}

}  // namespace revizer::python
