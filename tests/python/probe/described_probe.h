#pragma once

#include <Python.h>

namespace revizer::python::probe {

// Adds the classes made from descriptions alone (Gauge, Sealed) and Mode,
// and `described_stubs`: the stub lines of each, by class name.
int add_described_probes(PyObject* module);

}  // namespace revizer::python::probe
