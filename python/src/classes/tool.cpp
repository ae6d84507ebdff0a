// Tool: "A tool exposed by an agent."
#include "python/src/classes/data_class.h"
#include "python/src/classes/tool_classes.h"

namespace revizer::python {
namespace {

using agent::Tool;
using OptText = arg::Opt<arg::Text>;

// Tool(name="search", parameters=2)
PyObject* repr_impl(const Tool& tool) {
  // The repr shows the name and the parameter count only; id, the schemas, response and source are
  // left out.
  return ReprText("Tool").quoted("name", tool.name).count("parameters", tool.parameters.size()).finish();
}

// The id property entry comes before the arguments and its keyword argument after them; parameters
// is the only RequiredList, so Tool("search", "Looks things up", []) is the shortest call, while
// id, the schemas, response and source default to None.
constexpr auto kTool = describe<ToolClass>(
    {.name = "Tool", .doc = "A tool exposed by an agent.", .repr = &repr_impl},
    prop("id", &Tool::id).stub_doc("The tool's identifier, or None."),
    pos<arg::Text>("name", &Tool::name).stub_doc("The tool's name."),
    pos<arg::Text>("description", &Tool::description).stub_doc("What the tool does, for the model."),
    pos<arg::RequiredList<arg::Record<ParameterClass>>>("parameters", &Tool::parameters)
        .stub_doc("The tool's parameters, in order."),
    kw<OptText>("id", &Tool::id, "None"),
    kw<OptText>("parameters_json_schema", &Tool::parameters_json_schema, "None")
        .stub_doc("The JSON Schema of the tool's parameters, as text, or None."),
    kw<OptText>("response", &Tool::response, "None").stub_doc("What the tool returns, in words, or None."),
    kw<OptText>("response_json_schema", &Tool::response_json_schema, "None")
        .stub_doc("The JSON Schema of the tool's response, as text, or None."),
    kw<arg::Opt<arg::Record<SourceCodeClass>>>("source", &Tool::source, "None")
        .stub_doc("The tool's source code, or None."));

}  // namespace

template <>
const ClassDef& ToolClass::def() {
  // Cards list their tools as records of this class, and source takes a SourceCodeClass record.
  return data_class<kTool>();
}

}  // namespace revizer::python
