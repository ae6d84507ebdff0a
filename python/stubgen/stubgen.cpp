// A build-time extension, never installed: `_revizer_stubgen.text()` gives
// the module's type stubs (python/src/module_stub.h) and `typing_package()`
// the companion package's `__init__.py` (python/src/typing_package.h), made
// from the class descriptions linked in here, without importing the module.
#include <Python.h>

#include "python/src/binding/binding.h"
#include "python/src/module_stub.h"
#include "python/src/typing_package.h"

namespace {

PyObject* text(PyObject*, PyObject*) noexcept {
  return revizer::python::guarded<PyObject*>(nullptr, [] { return revizer::python::new_str(revizer::python::module_stub()); });
}

PyObject* typing_package(PyObject*, PyObject*) noexcept {
  return revizer::python::guarded<PyObject*>(nullptr,
                                             [] { return revizer::python::new_str(revizer::python::typing_package_text()); });
}

PyMethodDef kMethods[] = {
    {"text", &text, METH_NOARGS, "text()\n--\n\nThe module's type stubs, a .pyi text."},
    {"typing_package", &typing_package, METH_NOARGS,
     "typing_package()\n--\n\nThe companion package of names for annotations: its __init__.py."},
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
