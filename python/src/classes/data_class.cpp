#include "python/src/classes/data_class.h"

namespace revizer::python {

void append_data_class_lines(std::string& out, const char* class_name, bool from_dict, bool compare) {
  out += "    def to_dict(self) -> dict[str, Any]: ...\n";
  if (from_dict) {
    out += "    @staticmethod\n    def from_dict(data: dict[str, Any]) -> ";
    out += class_name;
    out += ": ...\n";
  }
  if (compare) out += kComparedStub;
}

}  // namespace revizer::python
