#pragma once

#include <Python.h>

#include <array>
#include <string>

namespace revizer::python {

// Adds the module's functions, in their registration order: update_env_file,
// then admit_provider_call_id. Returns 0, or -1 with an exception set.
int add_module_functions(PyObject* module);

// The definitions, each with static lifetime, in registration order.
std::array<PyMethodDef*, 2> module_function_defs();
PyMethodDef* update_env_file_def();
PyMethodDef* admit_provider_call_id_def();

// Their lines in the module's stubs, in the same order.
std::string module_functions_stub();
std::string update_env_file_stub();
std::string admit_provider_call_id_stub();

}  // namespace revizer::python
