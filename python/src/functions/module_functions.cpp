/*
 * Collects the module-level functions into the list that registration and stub writing both walk,
 * in one order: update_env_file, then admit_provider_call_id.
 */
#include "python/src/functions/module_functions.h"

#include <array>

#include "python/src/module_add.h"

namespace revizer::python {

std::array<PyMethodDef*, 2> module_function_defs() { return {update_env_file_def(), admit_provider_call_id_def()}; }

int add_module_functions(PyObject* module) {
  for (PyMethodDef* def : module_function_defs()) {
    // Stops at the first failure, and functions already added stay on the module.
    if (module_add_function(module, def) < 0) return -1;
  }
  return 0;
}

std::string module_functions_stub() { return update_env_file_stub() + admit_provider_call_id_stub(); }

}  // namespace revizer::python
