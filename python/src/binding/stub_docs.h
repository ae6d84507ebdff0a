#pragma once

// Docstrings for the stubs' hand-written lines (ClassDef::stub, the module
// functions), taken from what the module itself shows at run time: each
// `def name(...)` gets the doc of the method, property or function of that
// name, so the stubs and `__doc__` cannot drift apart. A member whose runtime
// doc is empty by design may carry a docstring in its stub lines instead;
// one that has both is refused (Panic), so no doc is ever written twice.

#include <string>
#include <string_view>

namespace revizer::python {

// The doc a member shows at run time: `doc` after its text signature
// ("name(...)\n--\n\n"), or all of it; empty for null.
std::string_view runtime_doc(const char* doc);

// Where the runtime docs of one class or of the module's functions are.
struct RuntimeDocs {
  std::string_view (*method)(const void* owner, std::string_view name);
  std::string_view (*property)(const void* owner, std::string_view name);
  const void* owner;
};

// Appends `lines` (stub lines at `indent`) to `out`, each one-line body
// `: ...` of a def with a runtime doc replaced by that docstring.
void append_with_runtime_docs(std::string& out, std::string_view lines, std::string_view indent,
                              const RuntimeDocs& docs);

}  // namespace revizer::python
