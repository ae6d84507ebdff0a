#pragma once

// The stub of a class description, for the module's .pyi (module_stub.h):
// the constructor with each parameter's type and default word, and one
// typed property per property row, in the class's own order. So a row added
// to a description reaches the stubs with no edit of its own. Types come
// from annotation.h unless a row names its own with `.type()`.

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/src/binding/annotation.h"
#include "python/src/binding/class_doc.h"

namespace revizer::python {

// The stub lines of a class compared member by member: `==` and `!=`, and
// no hash (the interpreter sets `__hash__` to None beside a comparison).
inline constexpr const char* kComparedStub =
    "    def __eq__(self, other: object, /) -> bool: ...\n"
    "    def __ne__(self, other: object, /) -> bool: ...\n"
    "    __hash__: ClassVar[None]  # type: ignore[assignment]\n";

// Appends `text` as an indented docstring.
void append_stub_doc(std::string& out, std::string_view text, std::string_view indent);

// Appends the method `def name(params...) -> returns: ...`, a parameter a
// line when they do not fit on one.
void append_stub_def(std::string& out, std::string_view name, const std::vector<std::string>& params,
                     std::string_view returns);

namespace detail {

// Whether row I names its own type, and that type.
template <const auto& Desc, std::size_t I>
constexpr bool row_typed() {
  return std::get<I>(Desc.rows).annotation != nullptr || std::get<I>(Desc.rows).annotate != nullptr;
}
template <const auto& Desc, std::size_t I>
std::string row_type() {
  constexpr const auto& row = std::get<I>(Desc.rows);
  if constexpr (row.annotation != nullptr) {
    return row.annotation;
  } else {
    return row.annotate();
  }
}

template <const auto& Desc, std::size_t I>
void add_stub_param(std::vector<std::string>& params, bool& star) {
  using Row = typename ClassTables<Desc>::template Row<I>;
  if constexpr (Row::kIsParam) {
    constexpr const auto& row = std::get<I>(Desc.rows);
    if (row.keyword_only && !star) {
      params.emplace_back("*");
      star = true;
    }
    std::string param = row.name;
    param += ": ";
    if constexpr (row_typed<Desc, I>()) {
      param += row_type<Desc, I>();
    } else {
      param += conv_annotation<typename Row::conv>();
    }
    if constexpr (row.default_word != nullptr) {
      param += " = ";
      param += row.default_word;
    }
    params.push_back(std::move(param));
  }
}

template <const auto& Desc, std::size_t I>
void append_stub_property(std::string& out) {
  using T = ClassTables<Desc>;
  if constexpr (T::kPlacesProperty[I]) {
    constexpr const auto& row = std::get<I>(Desc.rows);
    out += "    @property\n    def ";
    out += row.name;
    out += "(self) -> ";
    if constexpr (row_typed<Desc, I>()) {
      out += row_type<Desc, I>();
    } else {
      using Member = std::remove_cvref_t<decltype(std::declval<const typename T::Record&>().*row.member)>;
      out += value_annotation<Member>();
    }
    if constexpr (row.property_doc != nullptr) {
      out += ":\n";
      append_stub_doc(out, row.property_doc, "        ");
      out += "        ...\n";
    } else {
      out += ": ...\n";
    }
  }
}

}  // namespace detail

template <const auto& Desc>
void append_described_stub(std::string& out) {
  if constexpr (Desc.options.constructor) {
    std::vector<std::string> params{"cls"};
    bool star = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (detail::add_stub_param<Desc, I>(params, star), ...);
    }(std::make_index_sequence<ClassTables<Desc>::kRows>{});
    append_stub_def(out, "__new__", params, "Self");
  }
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (detail::append_stub_property<Desc, I>(out), ...);
  }(std::make_index_sequence<ClassTables<Desc>::kRows>{});
}

}  // namespace revizer::python
