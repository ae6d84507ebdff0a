/*
 * Merges the docs the module shows at run time into hand-written stub text. runtime_doc drops a
 * doc's text-signature header. append_with_runtime_docs walks the stub lines, remembers whether an
 * `@property` line came just before, and looks up each `def`'s doc by name through the RuntimeDocs
 * callbacks. When a doc is found, it rewrites the def's `: ...` body as an indented docstring
 * followed by `...`.
 */
#include "python/src/binding/stub_docs.h"

#include "python/src/binding/class_stub.h"
#include "python/src/binding/entry.h"

namespace revizer::python {

std::string_view runtime_doc(const char* doc) {
  if (doc == nullptr) return {};
  const std::string_view text(doc);
  const std::size_t end_of_signature = text.find("\n--\n\n");
  // The separator is five characters long, so "f(x)\n--\n\nDoes it." yields "Does it."; a doc
  // without the separator is returned whole.
  return end_of_signature == std::string_view::npos ? text : text.substr(end_of_signature + 5);
}

namespace {

std::string_view next_line(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  // The newline stays with the line, so lines copied to out reproduce the input; the last line may
  // have none.
  const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
  rest.remove_prefix(line.size());
  return line;
}

std::string_view without_newline(std::string_view line) {
  return line.ends_with('\n') ? line.substr(0, line.size() - 1) : line;
}

}  // namespace

void append_with_runtime_docs(std::string& out, std::string_view lines, std::string_view indent,
                              const RuntimeDocs& docs) {
  const std::string def_start = std::string(indent) + "def ";
  const std::string property_line = std::string(indent) + "@property";
  const std::string body_indent = std::string(indent) + "    ";
  bool property = false;
  std::string_view rest = lines;
  while (!rest.empty()) {
    std::string_view line = next_line(rest);
    if (!line.starts_with(def_start)) {
      if (without_newline(line) == property_line) property = true;
      out += line;
      continue;
    }
    const std::string_view after = line.substr(def_start.size());
    const std::string_view name = after.substr(0, after.find('('));
    // A preceding `@property` line selects the property lookup; the flag is cleared so it applies
    // to this def only.
    const std::string_view doc = property ? docs.property(docs.owner, name) : docs.method(docs.owner, name);
    property = false;
    // The def's lines up to the one that ends it: a one-line body `: ...`,
    // or `:` with a body (a docstring) of its own below.
    while (!without_newline(line).ends_with(":") && !without_newline(line).ends_with(": ...") && !rest.empty()) {
      out += line;
      line = next_line(rest);
    }
    const std::string_view last = without_newline(line);
    if (!last.ends_with(": ...")) {
      // This def already has a docstring body in the stub, so a runtime doc would give it two.
      if (!doc.empty()) throw Panic("a stub docstring beside a runtime doc: " + std::string(name));
      out += line;
      continue;
    }
    if (doc.empty()) {
      out += line;
      continue;
    }
    // Dropping the last four characters " ..." leaves the def ending in ":".
    out += last.substr(0, last.size() - 4);
    out += '\n';
    append_stub_doc(out, doc, body_indent);
    out += body_indent;
    out += "...\n";
  }
}

}  // namespace revizer::python
