// SourceCode: "Source code attached to a tool."
#include "python/src/classes/data_class.h"
#include "python/src/classes/tool_classes.h"

namespace revizer::python {
namespace {

using agent::SourceCode;

// SourceCode(language="sh"): the code is not shown.
PyObject* repr_impl(const SourceCode& source) {
  return ReprText("SourceCode").quoted("language", source.language).finish();
}

constexpr auto kSourceCode = describe<SourceCodeClass>(
    {.name = "SourceCode", .doc = "Source code attached to a tool.", .repr = &repr_impl},
    pos<arg::Text>("language", &SourceCode::language).stub_doc("The language of the code (e.g. \"python\")."),
    pos<arg::Text>("code", &SourceCode::code).stub_doc("The source text."));

}  // namespace

template <>
const ClassDef& SourceCodeClass::def() {
  return data_class<kSourceCode>();
}

}  // namespace revizer::python
