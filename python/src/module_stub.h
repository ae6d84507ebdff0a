#pragma once

#include <string>

namespace revizer::python {

// The module's type stubs (PEP 561), a .pyi text: every class in
// registration order with its members typed, then the functions. Made from
// the same descriptions that build the module (ClassDef::append_stub), plus
// the typed lines written beside hand-written members (ClassDef::stub); the
// build writes it into the stub package `tavimor_revizer_client-stubs`.
std::string module_stub();

}  // namespace revizer::python
