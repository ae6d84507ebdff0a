// A build-time extension, never installed: `_revizer_stubgen.text()` gives
// the module's type stubs (python/src/module_stub.h), made from the class
// descriptions linked in here, without importing the module itself.
#include <Python.h>

#include "python/src/binding/binding.h"
#include "python/src/module_stub.h"

namespace {

PyObject* text(PyObject*, PyObject*) noexcept {
  return revizer::python::guarded<PyObject*>(nullptr, [] { return revizer::python::new_str(revizer::python::module_stub()); });
}

PyMethodDef kMethods[] = {
    {"text", &text, METH_NOARGS, "text()\n--\n\nThe module's type stubs, a .pyi text."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot kSlots[] = {
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef kModule = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "_revizer_stubgen",
    .m_doc = "The type stubs of tavimor_revizer_client, from its class descriptions.",
    .m_size = 0,
    .m_methods = kMethods,
    .m_slots = kSlots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

extern "C" PyMODINIT_FUNC PyInit__revizer_stubgen() { return PyModuleDef_Init(&kModule); }
