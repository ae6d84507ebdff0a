#include "python/src/classes/data_class.h"

namespace revizer::python {

// The generic methods show no doc at run time (their docs are their text
// signatures alone): what editors show for them is written here.
void append_data_class_lines(std::string& out, const char* class_name, bool from_dict, bool compare,
                             bool strip_asset_content) {
  out += "    def to_dict(self) -> dict[str, Any]:\n";
  append_stub_doc(out,
                  strip_asset_content
                      ? "The JSON form as a dict of plain values, without inline asset content (the content\n"
                        "of skills, commands and other assets a coding agent card lists)."
                      : "The JSON form as a dict of plain values, as `from_dict` takes it.",
                  "        ");
  out += "        ...\n";
  if (from_dict) {
    out += "    @staticmethod\n    def from_dict(data: dict[str, Any]) -> ";
    out += class_name;
    out += ":\n";
    append_stub_doc(out,
                    std::string("A ") + class_name +
                        " from its JSON form as a dict (what `to_dict` gives).\n\n"
                        "Raises ValueError when the dict does not describe one.",
                    "        ");
    out += "        ...\n";
  }
  if (compare) out += kComparedStub;
}

}  // namespace revizer::python
