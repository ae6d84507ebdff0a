// Parameter: "A tool parameter definition."
#include "python/src/classes/data_class.h"
#include "python/src/classes/tool_classes.h"

namespace revizer::python {
namespace {

using agent::Parameter;

// Parameter(name="x", type="string")
PyObject* repr_impl(const Parameter& parameter) {
  // The repr labels the field "type" while the constructor argument and member are both named
  // param_type. The description is not shown.
  return ReprText("Parameter").quoted("name", parameter.name).quoted("type", parameter.param_type).finish();
}

// All three arguments are positional and required, in this order: Parameter("x", "the input",
// "string").
constexpr auto kParameter = describe<ParameterClass>(
    {.name = "Parameter", .doc = "A tool parameter definition.", .repr = &repr_impl},
    pos<arg::Text>("name", &Parameter::name).stub_doc("The parameter's name."),
    pos<arg::Text>("description", &Parameter::description).stub_doc("What the parameter means, for the model."),
    pos<arg::Text>("param_type", &Parameter::param_type)
        .stub_doc("The parameter's type, as the tool declares it (e.g. \"string\")."));

}  // namespace

template <>
const ClassDef& ParameterClass::def() {
  // Returns the ClassDef built from kParameter.
  return data_class<kParameter>();
}

}  // namespace revizer::python
