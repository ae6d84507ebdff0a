// CodingAgentCardSettingsSnapshot: "A settings snapshot from an agent runtime
// configuration."
#include "python/src/classes/agent_classes.h"
#include "python/src/classes/data_class.h"

namespace revizer::python {
namespace {

using agent::CodingAgentCardSettingsSnapshot;
using Snapshot = CodingAgentCardSettingsSnapshot;

// CodingAgentCardSettingsSnapshot(scope="user", path="~/.agent/settings.json")
PyObject* repr_impl(const Snapshot& snapshot) {
  // Only scope and path are shown. Two snapshots of the same file that differ in digest,
  // permission rules or hook commands give the same repr, though == (field by field) tells them
  // apart.
  return ReprText("CodingAgentCardSettingsSnapshot")
      .quoted("scope", snapshot.scope)
      .quoted("path", snapshot.path)
      .finish();
}

// The MCP server map comes only from a dict: no parameter and no property.
constexpr auto kCodingAgentCardSettingsSnapshot = describe<CodingAgentCardSettingsSnapshotClass>(
    {.name = "CodingAgentCardSettingsSnapshot",
     .doc = "A settings snapshot from an agent runtime configuration.",
     .repr = &repr_impl},
    kw<arg::Text>("scope", &Snapshot::scope).stub_doc("Which settings these are (e.g. \"user\" or \"project\")."),
    kw<arg::Text>("path", &Snapshot::path).stub_doc("The settings file's path."),
    kw<arg::Text>("content_sha256", &Snapshot::content_sha256)
        .stub_doc("The SHA-256 digest of the settings file, in hex."),
    kw<arg::OptList<arg::Text>>("allow_permissions", &Snapshot::allow_permissions, "None")
        .stub_doc("The permission rules the settings allow."),
    kw<arg::OptList<arg::Text>>("deny_permissions", &Snapshot::deny_permissions, "None")
        .stub_doc("The permission rules the settings deny."),
    kw<arg::OptList<arg::Text>>("hook_commands", &Snapshot::hook_commands, "None")
        .stub_doc("The hook commands the settings configure."));

}  // namespace

// Unlike the card and asset classes, this description does not set strip_asset_content. So to_dict
// encodes the record as it stands and strips nothing from it.
template <>
const ClassDef& CodingAgentCardSettingsSnapshotClass::def() {
  // Built once and cached by data_class. The same ClassDef serves every call, so nothing in it can
  // vary between calls.
  return data_class<kCodingAgentCardSettingsSnapshot>();
}

}  // namespace revizer::python
