// admit_provider_call_id(adapter, value): screens a provider call identifier
// from an agent adapter before it reaches Event(provider_call_id=...).
#include <Python.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "python/src/binding/binding.h"
#include "core/provider_call_id.h"
#include "python/src/functions/module_functions.h"

namespace revizer::python {
namespace {

// The text before the "--" line is CPython's text-signature form, which `inspect` reads as
// `(adapter, value)`; `pos` names the two positional parameters in that order.
constexpr auto kAdmitProviderCallId = signature(
    nullptr, "admit_provider_call_id",
    "admit_provider_call_id(adapter, value)\n--\n\n"
    "Admit an upstream provider call identity at an SDK adapter boundary.\n\n"
    "The doctrine split lives here, not in the `Event` constructor: an absent\n"
    "value (``None``) admits nothing and records nothing, a present-but-invalid\n"
    "value (empty, whitespace-only, NUL-bearing, oversized) records\n"
    "``invalid_key`` under the adapter's label and degrades to ``None`` so the\n"
    "event still flows unkeyed, and a valid value returns unchanged for\n"
    "``Event(provider_call_id=...)``. Passing a raw upstream value straight to\n"
    "the constructor instead of through this function turns a degraded-provider\n"
    "condition into a raised exception \xE2\x80\x94 the constructor's contract is\n"
    "programmatic misuse, not wire-quality triage.\n\n"
    "``adapter`` must be a closed [`AdapterKind`] token (e.g. ``\"google_adk\"``);\n"
    "an unknown token raises ``ValueError`` so mislabeled metrics cannot ship.",
    pos("adapter"), pos("value"));

// AdapterKind, in its comparison order.
constexpr std::array<std::string_view, 14> kAdapterKinds{
    "claude_code",   "claude_cowork", "codex",       "vscode_copilot_chat", "cursor_generic",
    "cursor_legacy", "opencode",      "openhands",   "hermes",              "copilot_cli",
    "gemini_cli",    "antigravity",   "google_adk",  "unknown",
};

// The adapter is checked before the value, so an unknown token raises even when the value is None.
// For example, ("google_adk", None) returns None, while ("bogus", None) raises ValueError.
PyObject* admit_provider_call_id_impl(std::string adapter, std::optional<std::string> value) {
  bool known = false;
  // The match is exact and case-sensitive, so "Google_ADK" is unknown. Once a match is found, `||`
  // skips the remaining comparisons, but the loop still visits all 14 entries.
  for (const std::string_view kind : kAdapterKinds) known = known || kind == adapter;
  if (!known) {
    set_error_text(PyExc_ValueError, "Unknown adapter token: " + adapter);
    return nullptr;
  }
  // An absent value and a value that `core::provider_call_id_fault` flags both give None. A faulty
  // value is dropped rather than raised, so the caller's event can still be built without a key.
  if (!value || core::provider_call_id_fault(*value)) Py_RETURN_NONE;
  // A valid value is returned as a new str with the same text.
  return new_str(*value);
}

}  // namespace

PyMethodDef* admit_provider_call_id_def() {
  // `Opt<Text>` lets `value` be None, which arrives as an empty optional. The definition is static
  // because the module keeps a pointer to it for the life of the process.
  static PyMethodDef def = function<kAdmitProviderCallId, &admit_provider_call_id_impl, arg::Text, arg::Opt<arg::Text>>();
  return &def;
}

// The adapter is one of the known tokens, as a Literal type.
std::string admit_provider_call_id_stub() {
  // The Literal is built from the same kAdapterKinds the check uses, so the stub's accepted tokens
  // match the runtime check. The first two entries give `Literal["claude_code", "claude_cowork",
  // ...`.
  std::string out = "def admit_provider_call_id(\n    adapter: Literal[";
  for (std::size_t i = 0; i < kAdapterKinds.size(); ++i) {
    // Only the first token omits the leading ", " separator.
    out += i == 0 ? "\"" : ", \"";
    out += kAdapterKinds[i];
    out += '"';
  }
  out += "],\n    value: str | None,\n) -> str | None: ...\n";
  return out;
}

}  // namespace revizer::python
