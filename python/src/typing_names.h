#pragma once

#include <Python.h>

#include <string>

namespace revizer::python {

// The names users write in annotations beside the classes: `EventLike`, what
// RevizerClient's calls take for an event (with the protocol
// `SupportsToJson`), and `EventPayload`, what Event's constructor takes for
// its payload. One Python text defines them both in the stubs and in the
// module, where they are made on first use (typing is imported then, not
// at import): the module's `__getattr__` makes all three at once.
std::string typing_names_text();

// Sets the module's `__getattr__`, which makes them. They stay out of
// `__all__`, which lists the classes and functions alone (a star import
// brings no typing names). 0, or -1 with the exception set.
int add_typing_names(PyObject* module);

}  // namespace revizer::python
