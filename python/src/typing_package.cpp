/*
 * Builds, as one string, the Python source of the typing package's `__init__.py`: a docstring,
 * imports of Event and the payload classes from the module, the runtime-checkable `SupportsToJson`
 * protocol, and the `EventPayload` and `EventLike` aliases. The payload class names are read once
 * and used twice, so the import list and the alias list the same classes in the same order.
 */
#include "python/src/typing_package.h"

#include <cstddef>
#include <string>
#include <vector>

#include "python/src/classes/event_classes.h"

namespace revizer::python {

std::string typing_package_text() {
  const std::vector<std::string> payloads = event_payload_classes();
  std::string out =
      "\"\"\"Names for annotating code that uses tavimor_revizer_client: `EventLike`,\n"
      "`EventPayload` and `SupportsToJson`.\n"
      "\n"
      "    from ";
  // The docstring's example import names the package by `kTypingPackage`, so it follows that
  // constant.
  out += kTypingPackage;
  out +=
      " import EventLike, EventPayload\n"
      "\n"
      "Written by the build from the descriptions the module is built from. Do not\n"
      "edit: change python/src/typing_package.cpp instead.\n"
      "\"\"\"\n"
      "from typing import Any, Protocol, TypeAlias, runtime_checkable\n"
      "\n"
      "from tavimor_revizer_client import (\n"
      "    Event,\n";
  // Each class goes on its own indented line with a trailing comma, which the parenthesized import
  // accepts.
  for (const std::string& name : payloads) out += "    " + name + ",\n";
  out +=
      ")\n"
      "\n"
      "__all__ = [\"EventLike\", \"EventPayload\", \"SupportsToJson\"]\n"
      "\n"
      "\n"
      "@runtime_checkable\n"
      "class SupportsToJson(Protocol):\n"
      "    \"\"\"Any object whose `to_json()` returns an event's JSON text, as `Event.to_json()` does:\n"
      "    RevizerClient's calls take one for an event.\"\"\"\n"
      "\n"
      "    def to_json(self) -> str:\n"
      "        \"\"\"The event's JSON text, as `Event.to_json()` gives it.\"\"\"\n"
      "        ...\n"
      "\n"
      "\n"
      "EventPayload: TypeAlias = (\n"
      "    ";
  // Separators go before every name but the first: classes A and B give "A\n    | B".
  for (std::size_t i = 0; i < payloads.size(); ++i) out += (i == 0 ? "" : "\n    | ") + payloads[i];
  out +=
      "\n"
      ")\n"
      "\"\"\"What `Event(...)` takes for its payload: one object of these classes.\"\"\"\n"
      "\n"
      "EventLike: TypeAlias = Event | dict[str, Any] | str | SupportsToJson\n"
      "\"\"\"What `RevizerClient.adjudicate` takes for an event (and `adjudicates`, for each):\n"
      "an Event, its dict form (`Event.to_dict()`), its JSON text (`Event.to_json()`), or any\n"
      "object whose `to_json()` gives that text.\"\"\"\n";
  return out;
}

}  // namespace revizer::python
