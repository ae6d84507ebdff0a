#pragma once

#include <Python.h>

#include <span>

#include "python/src/binding/type_object.h"

namespace revizer::python {

// One registered class: its name, the accessor of its process-wide type
// object (created on first use, cached for the life of the process) and its
// description.
struct ClassEntry {
  const char* name;
  PyTypeObject* (*type_object)();
  const ClassDef& (*def)();
};

// The module's classes in registration order, which is part of its surface:
// `__all__` lists them in exactly this order, then the module functions.
std::span<const ClassEntry> module_classes();

}  // namespace revizer::python
