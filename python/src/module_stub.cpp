#include "python/src/module_stub.h"

#include <Python.h>

#include <string_view>

#include "python/src/binding/class_stub.h"
#include "python/src/functions/module_functions.h"
#include "python/src/module_classes.h"

namespace revizer::python {
namespace {

constexpr std::string_view kHeader =
    "# Type stubs of the extension module tavimor_revizer_client, written by\n"
    "# the build from the descriptions its classes are built from. Do not edit:\n"
    "# change the description (python/src/classes, python/src/client) instead.\n"
    "import asyncio\n"
    "from collections.abc import Sequence\n"
    "from typing import Any, ClassVar, Literal, Protocol, Self, TypeAlias, final, type_check_only\n"
    "\n"
    "# What RevizerClient's calls take for an event: an Event, its dict form, its\n"
    "# JSON text, or any object whose to_json() gives that text. Stubs only.\n"
    "@type_check_only\n"
    "class _ToJson(Protocol):\n"
    "    def to_json(self) -> str: ...\n"
    "\n"
    "_EventLike: TypeAlias = Event | dict[str, Any] | str | _ToJson\n"
    "\n";

// The doc line of a class: its doc after the text signature, if it has one.
std::string_view doc_line(const char* doc) {
  const std::string_view text(doc);
  const std::size_t end_of_signature = text.find("\n--\n\n");
  return end_of_signature == std::string_view::npos ? text : text.substr(end_of_signature + 5);
}

void append_class(std::string& out, const ClassDef& def) {
  // No class of the module can be subclassed.
  out += "\n@final\nclass ";
  out += def.name;
  out += ":\n";
  append_stub_doc(out, doc_line(def.doc), "    ");
  if (def.append_stub != nullptr) def.append_stub(out);
  if (def.stub != nullptr) out += def.stub;
}

}  // namespace

std::string module_stub() {
  std::string out(kHeader);
  out += "__all__ = [\n";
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
  out += module_functions_stub();
  return out;
}

}  // namespace revizer::python
