#include "python/src/typing_names.h"

#include <array>
#include <atomic>
#include <string_view>

#include "python/src/binding/binding.h"
#include "python/src/classes/event_classes.h"

namespace revizer::python {
namespace {

constexpr std::array<const char*, 3> kNames{"SupportsToJson", "EventPayload", "EventLike"};

// What the text needs from typing, at run time (the stubs import it too).
constexpr std::string_view kImports = "from typing import Any, Protocol, TypeAlias, runtime_checkable\n";

// The three names, made once per process (like the classes they name) and
// never released: a tuple in kNames' order.
std::atomic<PyObject*> made_names{nullptr};

// A new tuple of the three names, made by running the text in a copy of the
// module's namespace. Null with the error set.
PyObject* make_names(PyObject* module) {
  Ref globals = Ref::steal(PyDict_Copy(PyModule_GetDict(module)));
  if (!globals) return nullptr;
  const std::string source = std::string(kImports) + typing_names_text();
  Ref done = Ref::steal(PyRun_String(source.c_str(), Py_file_input, globals.get(), globals.get()));
  if (!done) return nullptr;
  Ref names = Ref::steal(PyTuple_New(kNames.size()));
  if (!names) return nullptr;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    PyObject* value = nullptr;
    if (PyDict_GetItemStringRef(globals.get(), kNames[i], &value) <= 0) {
      if (!PyErr_Occurred()) PyErr_Format(PyExc_RuntimeError, "the typing names did not define %s", kNames[i]);
      return nullptr;
    }
    PyTuple_SET_ITEM(names.get(), static_cast<Py_ssize_t>(i), value);
  }
  return names.release();
}

// `module.__getattr__(name)`: the three names, made on first use and then
// set on the module; AttributeError for any other name, as for any module.
PyObject* module_getattr(PyObject* module, PyObject* name) noexcept {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    std::size_t index = kNames.size();
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, kNames[i]) == 0) index = i;
    }
    if (index == kNames.size()) {
      PyErr_Format(PyExc_AttributeError, "module 'tavimor_revizer_client' has no attribute '%S'", name);
      return nullptr;
    }
    PyObject* names = made_names.load(std::memory_order_acquire);
    if (names == nullptr) {
      PyObject* made = make_names(module);
      if (made == nullptr) return nullptr;
      // Two threads may make them at once: the first one stored wins, so
      // every caller sees the same objects.
      if (made_names.compare_exchange_strong(names, made, std::memory_order_acq_rel)) {
        names = made;
      } else {
        Py_DECREF(made);
      }
    }
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (PyObject_SetAttrString(module, kNames[i], PyTuple_GET_ITEM(names, static_cast<Py_ssize_t>(i))) < 0)
        return nullptr;
    }
    return Py_NewRef(PyTuple_GET_ITEM(names, static_cast<Py_ssize_t>(index)));
  });
}

PyMethodDef kGetattr = {"__getattr__", &module_getattr, METH_O,
                        "__getattr__($module, name, /)\n--\n\n"
                        "The typing names SupportsToJson, EventPayload and EventLike, made on first use."};

}  // namespace

std::string typing_names_text() {
  std::string out =
      "@runtime_checkable\n"
      "class SupportsToJson(Protocol):\n"
      "    \"\"\"Any object whose `to_json()` returns an event's JSON text, as `Event.to_json()` does:\n"
      "    RevizerClient's calls take one for an event.\"\"\"\n"
      "    def to_json(self) -> str:\n"
      "        \"\"\"The event's JSON text, as `Event.to_json()` gives it.\"\"\"\n"
      "        ...\n"
      "\n"
      "# What Event(...) takes for its payload: one object of these classes.\n"
      "EventPayload: TypeAlias = ";
  out += event_payload_annotation();
  out +=
      "\n"
      "# What RevizerClient.adjudicate takes for an event (and adjudicates for\n"
      "# each): an Event, its dict form (Event.to_dict()), its JSON text\n"
      "# (Event.to_json()), or any object whose to_json() gives that text.\n"
      "EventLike: TypeAlias = Event | dict[str, Any] | str | SupportsToJson\n";
  return out;
}

int add_typing_names(PyObject* module) {
  Ref module_name = Ref::steal(PyModule_GetNameObject(module));
  if (!module_name) return -1;
  Ref getattr = Ref::steal(PyCMethod_New(&kGetattr, module, module_name.get(), nullptr));
  if (!getattr) return -1;
  return PyObject_SetAttrString(module, "__getattr__", getattr.get());
}

}  // namespace revizer::python
