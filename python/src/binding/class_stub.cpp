/*
 * Writes the Python stub (.pyi) lines for one class: a `__new__` whose parameters carry types and
 * defaults, then one typed `@property` per property row, each optionally with an escaped and
 * indented docstring. `append_stub_rows` builds each parameter's text and hands the list to
 * `append_stub_def`, which picks a one-line or one-parameter-per-line layout.
 */
#include "python/src/binding/class_stub.h"

namespace revizer::python {

void append_stub_doc(std::string& out, std::string_view text, std::string_view indent) {
  out += indent;
  out += "\"\"\"";
  // Starts false because the first line's indent is written above; an empty line gets no indent,
  // since '\n' never triggers it.
  bool line_start = false;
  for (char c : text) {
    if (line_start && c != '\n') out += indent;
    line_start = c == '\n';
    // Escaping quotes and backslashes keeps the text from ending the triple-quoted string early.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += "\"\"\"\n";
}

namespace {

// A row's own `type_text` wins over its `type()` function.
std::string stub_type(const StubRow& row) { return row.type_text != nullptr ? std::string(row.type_text) : row.type(); }

}  // namespace

void append_stub_rows(std::string& out, bool constructor, std::span<const StubRow> params,
                      std::span<const StubRow> properties) {
  if (constructor) {
    std::vector<std::string> texts{"cls"};
    bool star = false;
    for (const StubRow& param : params) {
      // The bare `*` is added once, before the first keyword-only parameter.
      if (param.keyword_only && !star) {
        texts.emplace_back("*");
        star = true;
      }
      std::string text = param.name;
      text += ": ";
      text += stub_type(param);
      if (param.default_word != nullptr) {
        text += " = ";
        text += param.default_word;
      }
      texts.push_back(std::move(text));
    }
    append_stub_def(out, "__new__", texts, "Self");
  }
  for (const StubRow& property : properties) {
    out += "    @property\n    def ";
    out += property.name;
    out += "(self) -> ";
    out += stub_type(property);
    if (property.doc != nullptr) {
      out += ":\n";
      append_stub_doc(out, property.doc, "        ");
      out += "        ...\n";
    } else {
      out += ": ...\n";
    }
  }
}

void append_stub_def(std::string& out, std::string_view name, const std::vector<std::string>& params,
                     std::string_view returns) {
  constexpr std::size_t kLineWidth = 120;
  std::string one_line = "    def ";
  one_line += name;
  one_line += "(";
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i > 0) one_line += ", ";
    one_line += params[i];
  }
  one_line += ") -> ";
  one_line += returns;
  one_line += ": ...\n";
  // The +1 allows for the trailing newline, so a 120-character def plus '\n' (121) still fits.
  if (one_line.size() <= kLineWidth + 1) {
    out += one_line;
    return;
  }
  out += "    def ";
  out += name;
  out += "(\n";
  for (const std::string& param : params) {
    out += "        ";
    out += param;
    out += ",\n";
  }
  out += "    ) -> ";
  out += returns;
  out += ": ...\n";
}

}  // namespace revizer::python
