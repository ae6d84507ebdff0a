#include "python/src/module_stub.h"

#include <Python.h>

#include <string_view>

#include "python/src/binding/class_stub.h"
#include "python/src/binding/stub_docs.h"
#include "python/src/functions/module_functions.h"
#include "python/src/module_classes.h"
#include "python/src/typing_package.h"

namespace revizer::python {
namespace {

constexpr std::string_view kHeader =
    "# Type stubs of the extension module tavimor_revizer_client, written by\n"
    "# the build from the descriptions its classes are built from. Do not edit:\n"
    "# change the description (python/src/classes, python/src/client) instead.\n"
    "import asyncio\n"
    "from collections.abc import Sequence\n"
    "from typing import Any, ClassVar, Literal, Self, final\n"
    "\n";

std::string_view method_doc(const void* owner, std::string_view name) {
  const PyMethodDef* method = static_cast<const ClassDef*>(owner)->methods;
  for (; method != nullptr && method->ml_name != nullptr; ++method) {
    if (name == method->ml_name) return runtime_doc(method->ml_doc);
  }
  return {};
}

std::string_view property_doc(const void* owner, std::string_view name) {
  const PyGetSetDef* property = static_cast<const ClassDef*>(owner)->getset;
  for (; property != nullptr && property->name != nullptr; ++property) {
    if (name == property->name) return runtime_doc(property->doc);
  }
  return {};
}

std::string_view function_doc(const void*, std::string_view name) {
  for (const PyMethodDef* function : module_function_defs()) {
    if (name == function->ml_name) return runtime_doc(function->ml_doc);
  }
  return {};
}

std::string_view no_doc(const void*, std::string_view) { return {}; }

void append_class(std::string& out, const ClassDef& def) {
  // No class of the module can be subclassed.
  out += "\n@final\nclass ";
  out += def.name;
  out += ":\n";
  append_stub_doc(out, runtime_doc(def.doc), "    ");
  std::string lines;
  if (def.append_stub != nullptr) def.append_stub(lines);
  if (def.stub != nullptr) lines += def.stub;
  append_with_runtime_docs(out, lines, "    ", RuntimeDocs{&method_doc, &property_doc, &def});
}

}  // namespace

std::string module_stub() {
  std::string out(kHeader);
  // The names for annotations are the companion package's, not the module's:
  // imported, not re-exported.
  out += "from ";
  out += kTypingPackage;
  out += " import EventLike, EventPayload\n";
  out += "\n__all__ = [\n";
  for (const ClassEntry& entry : module_classes()) {
    out += "    \"";
    out += entry.name;
    out += "\",\n";
  }
  for (const PyMethodDef* function : module_function_defs()) {
    out += "    \"";
    out += function->ml_name;
    out += "\",\n";
  }
  out += "]\n";
  for (const ClassEntry& entry : module_classes()) append_class(out, entry.def());
  out += "\n";
  append_with_runtime_docs(out, module_functions_stub(), "", RuntimeDocs{&function_doc, &no_doc, nullptr});
  return out;
}

}  // namespace revizer::python
