#pragma once

#include <string>
#include <string_view>

namespace revizer::python {

// The companion package of names for annotations, installed beside the
// module: `EventLike`, what RevizerClient's calls take for an event (with the
// protocol `SupportsToJson`), and `EventPayload`, what Event's constructor
// takes for its payload. They live there, not in the module, whose namespace
// holds its classes and functions alone; the module's stubs import them
// from it (module_stub.h).
inline constexpr std::string_view kTypingPackage = "tavimor_revizer_client_typing";

// The package's `__init__.py` (PEP 561: inline types, with a `py.typed`
// beside it), written by the build: the one definition of the three names,
// read by type checkers and run at import alike. EventPayload is the
// constructor's payload classes in the order it tests them.
std::string typing_package_text();

}  // namespace revizer::python
